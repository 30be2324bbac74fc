#include <benchmark/benchmark.h>

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "app/prefs/pref_store.h"
#include "app/services/tray_bridge.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "engine/engine.h"
#include "runner/tray/tray_channel.h"

// The home screen pushes the tray on every change of the controller. With a subscription of
// 10,000 lines each push whose status changed carries every name: the signature, the model's
// list, the codec both ways and the runner's handler.

namespace {

using app_bench::QueuedRunner;
using app_bench::spinUntil;

constexpr int kLines = 10000;

struct Tray {
    Tray() {
        PrefStore::replaceInstance(
            std::make_unique<PrefStore>(QDir(dir.path()).filePath("preferences.json")));
        runnerSide.SetMethodCallHandler(runner::tray::TrayChannelHandler);
        TrayBridge::setChannel(&appSide);
        for (int i = 0; i < kLines; ++i)
            names << QStringLiteral("🇯🇵 日本 %1 | 专线 IEPL 1x").arg(i);
    }
    ~Tray() { TrayBridge::resetForTest(); }

    void push(const QString& status) {
        bool done = false;
        auto run = [](QCoro::Task<> task, bool* finished) -> QCoro::Task<> {
            co_await std::move(task);
            *finished = true;
        };
        run(TrayBridge::push(true, names, 4321, status, true), &done);
        spinUntil([&] { return done; });
    }

    QTemporaryDir dir;
    engine::Engine host{engine::Project{}, std::make_shared<QueuedRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("bench").messenger(),
                                     "bridge/tray"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/tray"};
    QStringList names;
};

void BM_TrayPushWithANewStatus(benchmark::State& state) {
    Tray tray;
    tray.push(QStringLiteral("connecting"));  // the labels go once, before the timing
    bool up = false;
    for (auto _ : state) {
        up = !up;
        tray.push(up ? QStringLiteral("connected") : QStringLiteral("disconnected"));
    }
}
BENCHMARK(BM_TrayPushWithANewStatus)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

// The same push when nothing changed: only the signature is worked out.
void BM_TrayPushUnchanged(benchmark::State& state) {
    Tray tray;
    tray.push(QStringLiteral("connected"));
    for (auto _ : state) tray.push(QStringLiteral("connected"));
}
BENCHMARK(BM_TrayPushUnchanged)->Unit(benchmark::kMicrosecond)->Apply(bench::worstOfRuns);

}  // namespace
