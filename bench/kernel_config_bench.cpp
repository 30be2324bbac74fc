#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <time.h>

#include <algorithm>
#include <cstdio>
#if defined(__linux__)
#include <sys/resource.h>
#endif

#include "app/kernel/kernel_config.h"
#include "bench/bench_report.h"
#include "kernel_config_mix.h"

// KernelConfig::buildMulti over large subscriptions (1,000 to 100,000 lines) in a realistic mix of
// schemes, with repeated names (so tags get numbered) and the TUN way's arguments. Both should grow
// linearly with the line count. "faults" is the page faults per call: at 100,000 lines the
// document (76 MB of UTF-16) is above glibc's largest mmap threshold (32 MB), so every call maps
// it afresh, while at 10,000 lines the block is reused from the heap. In 4 KB pages that was
// 18,500 faults a call, and where a fault is dear (a virtual machine) that alone bent the curve;
// the block now asks for large pages. Run with --benchmark_min_time=3 or more: one call of
// 100,000 lines is too few to compare. BM_BuildMultiGoals gives the goals' figures, each size
// taken in turn with the other so that a change of load on a shared machine hits both alike.

namespace {

using kernel_mix::linkFor;
using kernel_mix::makeNodes;
using kernel_mix::tunOptions;

void BM_BuildMulti(benchmark::State& state) {
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    const KernelBuildOptions options = tunOptions();
    qsizetype size = 0;
    const double faultsBefore = kernel_mix::minorFaults();
    for (auto _ : state) {
        const KernelResult<QString> built = KernelConfig::buildMulti(
            nodes, 17, -350, QStringLiteral("C:/Halvenor/geo"), QStringLiteral("Rule"), options);
        if (!built.ok()) {
            state.SkipWithError(built.error.toStdString().c_str());
            break;
        }
        size = built.value->size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["lines"] = double(nodes.size());
    state.counters["doc_chars"] = double(size);
    state.counters["faults"] = benchmark::Counter(kernel_mix::minorFaults() - faultsBefore,
                                                  benchmark::Counter::kAvgIterations);
    state.counters["lines_per_s"] =
        benchmark::Counter(double(nodes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildMulti)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The thread's processor time in the kernel so far (page faults, mostly), in ms; 0 where it is
// not counted.
double threadSystemMs() {
#if defined(__linux__)
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_stime.tv_sec) * 1e3 + double(usage.ru_stime.tv_usec) / 1e3;
#else
    return 0;
#endif
}

// The goals side by side, taken in turn within each iteration so that both sizes see the same
// load: 10,000 lines under 50 ms of processor time, and linear to 100,000 lines. Linear is
// judged on the time spent in the program itself (per line at 100,000 over per line at 10,000,
// at most 1.2): the kernel time beside it is the first touch of the 76 MB document, a block glibc
// maps afresh for every call above its 32 MB mmap ceiling, while it hands the 7.5 MB one of
// 10,000 lines back from its heap untouched by the kernel.
void BM_BuildMultiGoals(benchmark::State& state) {
    const QList<ProxyNode> small = makeNodes(10000);
    const QList<ProxyNode> large = makeNodes(100000);
    const KernelBuildOptions options = tunOptions();
    const auto build = [&](const QList<ProxyNode>& nodes) {
        const KernelResult<QString> built = KernelConfig::buildMulti(
            nodes, 17, -350, QStringLiteral("C:/Halvenor/geo"), QStringLiteral("Rule"), options);
        benchmark::DoNotOptimize(built.value->size());
    };
    std::vector<double> smallMs, largeMs, ownRatios, ratios;
    double smallSystemMs = 0, largeSystemMs = 0;
    for (auto _ : state) {
        double start = threadCpuMs(), system = threadSystemMs();
        for (int i = 0; i < 10; ++i) build(small);
        const double ms10k = (threadCpuMs() - start) / 10;
        const double system10k = (threadSystemMs() - system) / 10;
        start = threadCpuMs();
        system = threadSystemMs();
        build(large);
        const double ms100k = threadCpuMs() - start;
        const double system100k = threadSystemMs() - system;
        smallMs.push_back(ms10k);
        largeMs.push_back(ms100k);
        smallSystemMs += system10k;
        largeSystemMs += system100k;
        ratios.push_back((ms100k / 100000) / (ms10k / 10000));
        ownRatios.push_back(((ms100k - system100k) / 100000) / ((ms10k - system10k) / 10000));
    }
    // The worst iteration is the figure, the best beside it for the spread.
    const auto worst = [](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    };
    const auto best = [](const std::vector<double>& values) {
        return *std::min_element(values.begin(), values.end());
    };
    const double ms10k = worst(smallMs), ownPerLine = worst(ownRatios);
    const double runs = double(state.iterations());
    state.counters["cpu_ms_10k"] = ms10k;
    state.counters["best_cpu_ms_10k"] = best(smallMs);
    state.counters["cpu_ms_100k"] = worst(largeMs);
    state.counters["best_cpu_ms_100k"] = best(largeMs);
    state.counters["system_ms_10k"] = smallSystemMs / runs;
    state.counters["system_ms_100k"] = largeSystemMs / runs;
    state.counters["per_line_100k_x_10k"] = worst(ratios);
    state.counters["own_per_line_100k_x_10k"] = ownPerLine;
    state.counters["best_own_per_line_100k_x_10k"] = best(ownRatios);
    char label[200];
    std::snprintf(label, sizeof(label),
                  "goal: 10k under 50 ms: %.1f ms %s; linear, own time per line at 100k at most "
                  "1.2x 10k: %.2fx %s (worst iterations)",
                  ms10k, ms10k < 50 ? "met" : "MISSED", ownPerLine,
                  ownPerLine <= 1.2 ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_BuildMultiGoals)->Iterations(5)->Unit(benchmark::kMillisecond);
[[maybe_unused]] const bool kGoal10k = bench::goal("BM_BuildMultiGoals", "cpu_ms_10k", "<", 50);
[[maybe_unused]] const bool kGoalLinear =
    bench::goal("BM_BuildMultiGoals", "own_per_line_100k_x_10k", "<=", 1.2);

void BM_TagsFor(benchmark::State& state) {
    const QList<ProxyNode> nodes = makeNodes(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(KernelConfig::tagsFor(nodes));
}
BENCHMARK(BM_TagsFor)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

// One link per scheme of the mix (the argument is the mix index, see linkFor).
void BM_OutboundFor(benchmark::State& state) {
    const QString link = linkFor(int(state.range(0)));
    const QString tag = QStringLiteral("香港 01");
    for (auto _ : state) benchmark::DoNotOptimize(KernelConfig::outboundFor(link, tag));
}
BENCHMARK(BM_OutboundFor)
    ->ArgName("mix")
    ->Arg(0)  // vless reality
    ->Arg(2)  // vless ws
    ->Arg(3)  // trojan
    ->Arg(5)  // ss SIP002
    ->Arg(6)  // ss legacy
    ->Arg(7)  // vmess
    ->Arg(9)
    ->Apply(bench::worstOfRuns);  // anytls

}  // namespace
