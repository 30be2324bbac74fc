// The diagnostic log's cost per line and what it keeps: each line rewrites the ring kept in the
// preference store and goes to the log file, so the memory it holds after many lines must stay
// flat. As in the app, the event loop turns between bursts of lines (untimed here): the batched
// file writes and the store's save run when due, and the timers they stop are deleted.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fstream>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"

namespace {

constexpr int kLinesPerTurn = 50;

long ResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4;
}

void BM_DiagLogAdd(benchmark::State& state) {
    QTemporaryDir dir;
    PrefStore::replaceInstance(std::make_unique<PrefStore>(dir.filePath("preferences.json")));
    const QString line = QStringLiteral("节点测速 ") + QString(120, QLatin1Char('x'));
    for (int i = 1; i <= 2000; ++i) {  // the ring is full from here on
        DiagLog::add(line);
        if (i % kLinesPerTurn == 0) app_bench::turnEventLoop();
    }
    const long before = ResidentKiB();
    int lines = 0;
    for (auto _ : state) {
        DiagLog::add(line);
        if (++lines % kLinesPerTurn == 0) {
            state.PauseTiming();
            app_bench::turnEventLoop();
            state.ResumeTiming();
        }
    }
    app_bench::turnEventLoop();
    state.counters["rss_growth_KiB"] = static_cast<double>(ResidentKiB() - before);
    DiagLogFile::flush();
    PrefStore::replaceInstance(nullptr);
}
BENCHMARK(BM_DiagLogAdd)->Iterations(20000)->Apply(bench::worstOfRuns);

}  // namespace

// The log file is on, as in the app, under a temporary home and data folder.
int main(int argc, char** argv) {
    app_bench::OwnFolders folders;
    QCoreApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    return status;
}
