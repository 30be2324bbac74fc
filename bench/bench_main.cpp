/*
 * Passes the command line to runBenchmarks and returns its status.
 */
#include "bench/bench_report.h"

int main(int argc, char** argv) {
    return bench::runBenchmarks(argc, argv);
}
