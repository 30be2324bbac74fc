#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "bench/app_bench_support.h"

// The app's benchmarks run in an event loop, out of the user's own folders, and without the log
// file (the test-run marker).
int main(int argc, char** argv) {
    app_bench::OwnFolders folders;
    qputenv("HALVENOR_TEST", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app_bench::destroyFixtures();
    return 0;
}
