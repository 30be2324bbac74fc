#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <memory>

#include "app/prefs/pref_store.h"
#include "bench/app_bench_support.h"
#include "bench/bench_report.h"

// The app's benchmarks run in an event loop, out of the user's own folders, and without the log
// file (the test-run marker).
int main(int argc, char** argv) {
    auto folders = std::make_unique<app_bench::OwnFolders>();
    qputenv("HALVENOR_TEST", "1");
    QCoreApplication app(argc, argv);
    const int status = bench::runBenchmarks(argc, argv);
    app_bench::destroyFixtures();
    // The store is written into the run's folders while they are there, not by its static's
    // destructor after they went (which would make them again).
    PrefStore::replaceInstance(nullptr);
    folders.reset();
    return status;
}
