// The diagnostic log's cost per line and what it keeps: each line rewrites the ring kept in the
// preference store, so the memory it holds after many lines must stay flat.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fstream>

#include "app/diag/diag_log.h"
#include "app/prefs/pref_store.h"

namespace {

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
    for (int i = 0; i < 2000; ++i) DiagLog::add(line);  // the ring is full from here on
    const long before = ResidentKiB();
    for (auto _ : state) DiagLog::add(line);
    state.counters["rss_growth_KiB"] = static_cast<double>(ResidentKiB() - before);
    PrefStore::replaceInstance(nullptr);
}
BENCHMARK(BM_DiagLogAdd)->Iterations(20000);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
