#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/app_bench_support.h"

// The app's benchmarks run in an event loop, out of the user's own folders, and without the log
// file (the test-run marker).
int main(int argc, char** argv) {
    auto folders = std::make_unique<app_bench::OwnFolders>();
    qputenv("HALVENOR_TEST", "1");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    app_bench::destroyFixtures();
    folders.reset();
    // Qt's teardown destroys the tasks still queued; a dropped reply among them posts from there
    // and waits for ever on the post-event lock. Nothing is left to write: the program ends here.
    std::fflush(nullptr);
    std::_Exit(0);
}
