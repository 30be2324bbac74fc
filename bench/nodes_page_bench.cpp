/*
 * Times how the servers page handles its controller's change signal, once with layout alone and
 * once with a render into an image. Both benchmarks share one Screen, built on first use, which
 * joins a VpnController and a NodesPage to a method channel whose far end is answered in this
 * process. A fake clock drives the controller's ticks during setup. The Screen needs a live
 * QApplication, so main creates that first and drops the Screen before it goes.
 */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "app/home/node_list.h"
#include "app/pages/nodes_page.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "engine/engine.h"
#include "tests/support/fake_clock.h"

// One notification of a connected controller on the servers page with 10,000 lines: the page
// brings its header, switch, stamp and every tile in view up to date and the layout runs; and
// the same with the frame painted.

namespace {

using app_bench::QueuedRunner;
using app_bench::spinUntil;

constexpr int kLines = 10000;

QList<ProxyNode> lines() {
    QList<ProxyNode> out;
    out.reserve(kLines);
    static const char* const regions[] = {"🇯🇵 日本", "🇭🇰 香港", "🇺🇸 美国", "🇸🇬 新加坡"};
    for (int i = 0; i < kLines; ++i) {
        const QString server = QStringLiteral("node%1.example.com").arg(i);
        out << ProxyNode{QStringLiteral("%1 %2").arg(QString::fromUtf8(regions[i % 4])).arg(i),
                         QStringLiteral("trojan://secret@%1:443?sni=%1#x").arg(server)};
    }
    return out;
}

struct Screen {
    Screen() {
        setAppClock(&clock);
        // Installed before the Store and WinPrefs calls below, so that what they keep through it
        // lands in the temporary folder.
        PrefStore::replaceInstance(
            std::make_unique<PrefStore>(QDir(dir.path()).filePath("preferences.json")));
        runnerSide.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                const std::string& method = call.method_name();
                if (method == "status") return result->Success(engine::EncodableValue("connected"));
                if (method == "stats") {
                    // Each answer differs from the last: the first is "30001,800001", the second
                    // "30002,800002".
                    ++reading;
                    return result->Success(engine::EncodableValue(
                        std::to_string(30000 + reading) + "," + std::to_string(800000 + reading)));
                }
                result->NotImplemented();
            });
        VpnBridge::attach(&appSide);
        Store::setAutoFastest(false);
        Store::saveNodes(lines());
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        controller = std::make_unique<VpnController>(BrandConfig{}, options);
        controller->start();
        spinUntil([&] { return controller->nodes().size() == kLines; });
        page = std::make_unique<NodesPage>(controller.get(), [] {});
        page->resize(1100, 760);
        page->show();
        for (int i = 0; i < 3; ++i) tick();
        page->list()->scrollTo(kLines / 2);  // the middle of the list, where tiles are reused
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The page holds a raw pointer to the controller and so goes first. The bridge and the app
    // clock point at members of this object and are cleared before those members are destroyed.
    ~Screen() {
        page.reset();
        controller.reset();
        VpnBridge::attach(nullptr);
        setAppClock(nullptr);
    }
    void tick() {
        // Taken before the clock moves, since the wait ends when the controller's tick time
        // differs from it.
        const std::optional<QDateTime> before = controller->lastTickAt();
        clock.advance(1000);
        spinUntil([&] { return controller->lastTickAt() != before; });
    }

    FakeClock clock;
    QTemporaryDir dir;
    // Declared before both channels, which use its messengers, and therefore destroyed after them.
    engine::Engine host{engine::Project{}, std::make_shared<QueuedRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("bench").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::unique_ptr<VpnController> controller;
    std::unique_ptr<NodesPage> page;
    int64_t reading = 0;
};

std::unique_ptr<Screen> g_screen;

Screen& screen() {
    if (!g_screen) g_screen = std::make_unique<Screen>();
    return *g_screen;
}

// The controller's notification as the page receives it, then the layout it asked for.
void BM_NotificationUpdateAndLayout(benchmark::State& state) {
    Screen& s = screen();
    // Both baselines are read after screen() has finished its setup, so the tiles and refreshes
    // made there do not count.
    const int tiles = s.page->list()->tilesMade();
    const int before = s.page->refreshes();
    int64_t rounds = 0;
    for (auto _ : state) {
        emit s.controller->changed();
        // Delivers the pending layout requests of all objects within the timed round and leaves
        // other queued events alone.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ++rounds;
    }
    // Exactly one refresh per signal is required: 500 rounds must add 500, so merged or doubled
    // refreshes fail too.
    if (s.page->refreshes() - before != rounds) state.SkipWithError("the page did not refresh");
    if (s.page->list()->tilesMade() != tiles) state.SkipWithError("tiles were made again");
    state.counters["tiles"] = tiles;
}
BENCHMARK(BM_NotificationUpdateAndLayout)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

void BM_NotificationUpdateLayoutAndPaint(benchmark::State& state) {
    Screen& s = screen();
    // Allocated once outside the loop, so the timing covers painting and not the image's memory.
    QImage frame(s.page->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        emit s.controller->changed();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPainter painter(&frame);
        s.page->render(&painter);
    }
}
BENCHMARK(BM_NotificationUpdateLayoutAndPaint)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);

}  // namespace

int main(int argc, char** argv) {
    app_bench::OwnFolders folders;
    qputenv("HALVENOR_TEST", "1");
    // The platform is read when QApplication is constructed, so this must come before it; a value
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    // Left to static destruction, the page would outlive app, and widgets must not exist without a
    // QApplication.
    g_screen.reset();
    return status;
}
