#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>

#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "engine/engine.h"

// The running-snapshot read-outs the node picker asks for every row: a connected TUN tunnel
// built from 10,000 lines, after a subscription update that moved every other line to a new
// server and renamed the rest.

namespace {

using app_bench::QueuedRunner;
using app_bench::spinUntil;

constexpr int kLines = 10000;

ProxyNode lineFor(int i, int serverOffset, const QString& prefix) {
    const QString server = QStringLiteral("node%1.example.com").arg(i + serverOffset);
    return {prefix + QString::number(i),
            QStringLiteral("trojan://secret%1@%2:443?sni=%2&type=tcp#x").arg(i).arg(server)};
}

QList<ProxyNode> lines(bool updated) {
    QList<ProxyNode> out;
    for (int i = 0; i < kLines; ++i) {
        const bool moved = updated && i % 2 == 1;
        out << lineFor(i, moved ? kLines : 0,
                       updated ? QStringLiteral("新 ") : QStringLiteral("线路 "));
    }
    return out;
}

// A connected controller over a scripted runner, built once for every benchmark.
struct Connected {
    Connected() {
        PrefStore::replaceInstance(
            std::make_unique<PrefStore>(QDir(dir.path()).filePath("preferences.json")));
        runnerSide.SetMethodCallHandler(
            [](const engine::MethodCall& call, std::unique_ptr<engine::MethodResult> result) {
                const std::string& method = call.method_name();
                if (method == "status") return result->Success(engine::EncodableValue("connected"));
                if (method == "start") return result->Success(engine::EncodableValue(true));
                if (method == "switchNode") return result->Success(engine::EncodableValue("ok"));
                result->NotImplemented();
            });
        VpnBridge::attach(&appSide);
        Store::setAutoFastest(false);
        Store::saveNodes(lines(false));
        WinPrefs::setConnectWay(QStringLiteral("tun"));
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        controller = std::make_unique<VpnController>(BrandConfig{}, options);
        controller->start();
        spinUntil([&] { return controller->nodes().size() == kLines; });
        std::optional<ConnectResult> connected;
        auto keep = [](QCoro::Task<ConnectResult> task,
                       std::optional<ConnectResult>* out) -> QCoro::Task<> {
            *out = co_await std::move(task);
        };
        keep(controller->connect(), &connected);
        spinUntil([&] { return connected.has_value(); });
        spinUntil([&] { return controller->status() == QLatin1String("connected"); });
        Store::saveNodes(lines(true));
        bool reloaded = false;
        auto reload = [](QCoro::Task<bool> task, bool* done) -> QCoro::Task<> {
            co_await std::move(task);
            *done = true;
        };
        reload(controller->loadNodes(), &reloaded);
        spinUntil([&] { return reloaded; });
    }
    // The app's store is put back while its folder is there: left in place, it would write its
    // file after the folder went, and so make the folder again.
    ~Connected() {
        controller.reset();
        PrefStore::replaceInstance(nullptr);
    }

    QTemporaryDir dir;
    engine::Engine host{engine::Project{}, std::make_shared<QueuedRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("bench").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::unique_ptr<VpnController> controller;
};

Connected& connected() {
    return app_bench::fixture<Connected>();
}

// Every row of the picker: renamed lines are found by tag or by server, moved ones are not.
void BM_PickNeedsReconnect(benchmark::State& state) {
    VpnController& controller = *connected().controller;
    int index = 0;
    int reconnects = 0;
    for (auto _ : state) {
        reconnects += controller.pickNeedsReconnect(index) ? 1 : 0;
        index = (index + 1) % kLines;
    }
    benchmark::DoNotOptimize(reconnects);
}
BENCHMARK(BM_PickNeedsReconnect)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

void BM_LinesNotInRunning(benchmark::State& state) {
    VpnController& controller = *connected().controller;
    for (auto _ : state) benchmark::DoNotOptimize(controller.linesNotInRunning());
}
BENCHMARK(BM_LinesNotInRunning)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

// The first call after the lines were reloaded, when nothing is remembered yet.
void BM_LinesNotInRunningAfterAReload(benchmark::State& state) {
    VpnController& controller = *connected().controller;
    for (auto _ : state) {
        state.PauseTiming();
        bool reloaded = false;
        auto reload = [](QCoro::Task<bool> task, bool* done) -> QCoro::Task<> {
            co_await std::move(task);
            *done = true;
        };
        reload(controller.loadNodes(), &reloaded);
        spinUntil([&] { return reloaded; });
        state.ResumeTiming();
        benchmark::DoNotOptimize(controller.linesNotInRunning());
    }
}
BENCHMARK(BM_LinesNotInRunningAfterAReload)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20)
    ->Apply(bench::worstOfRuns);

}  // namespace
