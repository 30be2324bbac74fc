#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

#include "app/prefs/pref_store.h"
#include "app/prefs/store.h"
#include "app/services/vpn_bridge.h"
#include "app/services/vpn_controller.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"
#include "engine/engine.h"

// One latency test of 1,000 and of 10,000 lines by the stand-in core beside this program: its
// result lines are read, each published into the latencies, and the summary is written. The core
// prints canned results, so the time is the client's handling plus one process start; the CPU
// time is the app's own (the core is another process), and "cpu_per_line" should stay flat
// from 1,000 to 10,000 lines. "store_writes" counts the preference file's rewrites per test (the
// log lines of a test go into the stored ring): at most one, or the time depends on how many fall
// inside it.

namespace {

using app_bench::QueuedRunner;
using app_bench::spinUntil;

struct Bench {
    Bench() {
        PrefStore::replaceInstance(
            std::make_unique<PrefStore>(QDir(dir.path()).filePath("preferences.json")));
        runnerSide.SetMethodCallHandler(
            [](const engine::MethodCall&, std::unique_ptr<engine::MethodResult> result) {
                result->NotImplemented();
            });
        VpnBridge::attach(&appSide);
        Store::setAutoFastest(false);
    }

    // A controller over `count` lines and a core script with a result for each.
    void use(int count) {
        if (controller && controller->nodes().size() == count) return;
        controller.reset();
        QList<ProxyNode> lines;
        QJsonArray results;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("线路 %1").arg(i);
            lines << ProxyNode{name, QStringLiteral("ss://YWVzLTI1Ni1nY206cHc=@node%1.example.com:"
                                                    "8388#x")
                                         .arg(i)};
            QJsonObject result{{"node", name}};
            if (i % 3 == 0) {
                result["reason"] = i % 2 ? "TLS_HANDSHAKE_FAIL" : "DIAL_TIMEOUT|i/o timeout";
            } else {
                result["delay"] = 40 + i % 300;
            }
            results << QString::fromUtf8(QJsonDocument(result).toJson(QJsonDocument::Compact));
        }
        QFile script(QDir(dir.path()).filePath("script.json"));
        script.open(QIODevice::WriteOnly | QIODevice::Truncate);
        script.write(QJsonDocument(QJsonObject{{"lines", results}}).toJson());
        script.close();
        qputenv("HALVENOR_STAND_IN_CORE_SCRIPT", script.fileName().toUtf8());
        Store::saveNodes(lines);
        VpnControllerOptions options;
        options.clockCheckAddresses = {};
        controller = std::make_unique<VpnController>(BrandConfig{}, options);
        controller->start();
        spinUntil([&] { return controller->nodes().size() == count; });
    }
    // The app's store is put back while its folder is there: left in place, it would write its
    // file after the folder went, and so make the folder again.
    ~Bench() {
        controller.reset();
        PrefStore::replaceInstance(nullptr);
        VpnBridge::attach(nullptr);
        qunsetenv("HALVENOR_STAND_IN_CORE_SCRIPT");
    }

    QTemporaryDir dir;
    engine::Engine host{engine::Project{}, std::make_shared<QueuedRunner>(),
                        std::make_unique<engine::DirectoryAssetBundle>("")};
    engine::MethodChannel runnerSide{host.GetRegistrarForPlugin("bench").messenger(), "bridge/vpn"};
    engine::MethodChannel appSide{&host.app_messenger(), "bridge/vpn"};
    std::unique_ptr<VpnController> controller;
};

void BM_LatencyTest(benchmark::State& state) {
    Bench& bench = app_bench::fixture<Bench>();
    const int count = int(state.range(0));
    bench.use(count);
    int most = 0;
    int64_t writes = 0;
    for (auto _ : state) {
        const int before = PrefStore::instance().writes();
        bool done = false;
        auto run = [](QCoro::Task<> task, bool* finished) -> QCoro::Task<> {
            co_await std::move(task);
            *finished = true;
        };
        run(bench.controller->speedTest(), &done);
        spinUntil([&] { return done; });
        if (bench.controller->delays().size() != count) state.SkipWithError("results missing");
        const int written = PrefStore::instance().writes() - before;
        writes += written;
        most = std::max(most, written);
    }
    if (most > 1) state.SkipWithError("a test rewrote the preference file more than once");
    state.counters["store_writes"] =
        benchmark::Counter(double(writes), benchmark::Counter::kAvgIterations);
    state.counters["store_writes_max"] = most;
    state.counters["cpu_per_line"] =
        benchmark::Counter(double(count) * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LatencyTest)
    ->ArgName("lines")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Apply(bench::worstOfRuns);

}  // namespace
