/*
 * Times how the home view catches up with one second of controller time, first with refresh and
 * layout alone, then with the frame painted as well. Both benchmarks share one Screen, where a
 * real controller and view run against a handler in the same process that answers the "bridge/vpn"
 * calls. Each round first advances the fake clock and waits for the controller's tick, with timing
 * paused, and only then refreshes the view by hand.
 */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "app/home/home_view.h"
#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "engine/engine.h"
#include "tests/support/fake_clock.h"

// One notification of a connected controller on the wide home screen: the view brings every
// card up to date and the layout runs; and the same with the frame painted.

namespace {

using app_bench::QueuedRunner;
using app_bench::spinUntil;

// Names and servers are distinct: entry 7 uses node7.example.com both as address and as sni.
QList<ProxyNode> lines() {
    QList<ProxyNode> out;
    for (int i = 0; i < 200; ++i) {
        const QString server = QStringLiteral("node%1.example.com").arg(i);
        out << ProxyNode{QStringLiteral("🇯🇵 日本 %1").arg(i),
                         QStringLiteral("trojan://secret@%1:443?sni=%1#x").arg(server)};
    }
    return out;
}

struct Screen {
    Screen() {
        setAppClock(&clock);
        PrefStore::replaceInstance(
            std::make_unique<PrefStore>(QDir(dir.path()).filePath("preferences.json")));
        runnerSide.SetMethodCallHandler(
            [this](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                const std::string& method = call.method_name();
                if (method == "status") return result->Success(engine::EncodableValue("connected"));
                if (method == "stats") {
                    // Consecutive replies always differ, so a refresh has new figures to show. The
                    // first is 37919,904729; at the seventh, 55433 wraps to 5433 and up falls to
                    // 35433. Up stays within 30000 to 79999, down within 800000 to 3299999.
                    ++reading;
                    const int64_t up = 30000 + (reading * 7919) % 50000;
                    const int64_t down = 800000 + (reading * 104729) % 2500000;
                    return result->Success(
                        engine::EncodableValue(std::to_string(up) + "," + std::to_string(down)));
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
        // The count must match what lines() saved, or this wait is never met.
        spinUntil([&] { return controller->nodes().size() == 200; });
        view = std::make_unique<HomeView>(BrandConfig{}, controller.get(), HomeActions{});
        view->resize(1100, 760);
        view->show();
        for (int i = 0; i < 45; ++i) tick();  // a full rate history
        view->refresh();
        // A null receiver means every object: layout requests left by the set-up are delivered
        // here, not in the first timed round.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // The view holds a raw pointer to the controller, so it goes first. The bridge and the clock
    // are detached next, while the channel and clock they point to still exist.
    ~Screen() {
        view.reset();
        controller.reset();
        VpnBridge::attach(nullptr);
        setAppClock(nullptr);
    }
    // One second of the controller: its tick, which reads the rates, waited for.
    void tick() {
        // Read before the clock moves, since a tick that ran during the advance would otherwise go
        // unnoticed.
        const std::optional<QDateTime> before = controller->lastTickAt();
        clock.advance(1000);
        spinUntil([&] { return controller->lastTickAt() != before; });
    }

    FakeClock clock;
    QTemporaryDir dir;
    // Declared before both channels, which take their messengers from it, so it is built before
    // them and destroyed after them.
    engine::Engine host{engine::Project{}, std::make_shared<QueuedRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("bench").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::unique_ptr<VpnController> controller;
    std::unique_ptr<HomeView> view;
    int64_t reading = 0;
};

// Made at the first benchmark, gone before the application.
std::unique_ptr<Screen> g_screen;

Screen& screen() {
    if (!g_screen) g_screen = std::make_unique<Screen>();
    return *g_screen;
}

// The view is not connected to the controller: each round moves the controller on by a second
// untimed, then times the notification's refresh and the layout that follows it.
void BM_NotificationRefreshAndLayout(benchmark::State& state) {
    Screen& s = screen();
    const int builds = s.view->builds();
    for (auto _ : state) {
        state.PauseTiming();
        s.tick();
        state.ResumeTiming();
        s.view->refresh();
        // Only layout requests are sent, which keeps other queued events out of the timing.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    // A rebuild during the rounds would mix construction cost into the refresh time, so the result
    // is rejected.
    if (s.view->builds() != builds) state.SkipWithError("the view was built again");
}
BENCHMARK(BM_NotificationRefreshAndLayout)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);

void BM_NotificationRefreshLayoutAndPaint(benchmark::State& state) {
    Screen& s = screen();
    QImage frame(s.view->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        state.PauseTiming();
        s.tick();
        state.ResumeTiming();
        s.view->refresh();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // Destroyed at the end of each round, which frees the image for the next painter.
        QPainter painter(&frame);
        s.view->render(&painter);
    }
}
BENCHMARK(BM_NotificationRefreshLayoutAndPaint)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);

}  // namespace

int main(int argc, char** argv) {
    app_bench::OwnFolders folders;
    qputenv("HALVENOR_TEST", "1");
    // Must precede QApplication, which picks its platform plugin when constructed; a value already
    // set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    // Widgets must not outlive QApplication, and a global would be destroyed only after main
    // returns.
    g_screen.reset();
    return status;
}
