#include <benchmark/benchmark.h>

#include <QList>
#include <QString>
#include <QStringList>

#include "app/nodes/region_table.h"
#include "bench/bench_report.h"
#include "kernel_config_mix.h"

// node_regions::nodeRegionCodes over a list of distinct lines, as the line list and the fastest
// line choice call it: every name misses the memo (it is emptied first), and the lines whose
// names say nothing take the code of their server.

namespace {

QList<ProxyNode> distinctNodes(int count) {
    QList<ProxyNode> nodes;
    nodes.reserve(count);
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        QString name;
        switch (i % 5) {
            case 0:
                name = QStringLiteral("香港 IPLC 专线 ") + n + QStringLiteral(" | 倍率 1.5");
                break;
            case 1:
                name = QStringLiteral("Japan Tokyo ") + n + QStringLiteral(" x1.5");
                break;
            case 2:
                name = QStringLiteral("\U0001F1FA\U0001F1F8 美国 ") + n;
                break;
            case 3:
                name = QStringLiteral("Premium ") + n + QStringLiteral(" - node") + n +
                       QStringLiteral(".example.com");
                break;
            default:
                name = QStringLiteral("新加坡-") + n + QStringLiteral("-Netflix");
                break;
        }
        nodes.append({name, kernel_mix::linkFor(i)});
    }
    return nodes;
}

void BM_NodeRegionCodes(benchmark::State& state) {
    const QList<ProxyNode> nodes = distinctNodes(int(state.range(0)));
    const double faultsBefore = kernel_mix::minorFaults();
    for (auto _ : state) {
        region_table::resetMemoForTest();
        const QStringList codes = node_regions::nodeRegionCodes(nodes);
        benchmark::DoNotOptimize(codes);
    }
    state.counters["faults"] = benchmark::Counter(kernel_mix::minorFaults() - faultsBefore,
                                                  benchmark::Counter::kAvgIterations);
    state.counters["lines_per_s"] =
        benchmark::Counter(double(nodes.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_NodeRegionCodes)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Apply(bench::worstOfRuns);

// One name through the table with the memo empty: the per-line cost of the matching alone.
void BM_MatchRegionCode(benchmark::State& state) {
    static const QStringList names = {
        QStringLiteral("香港 IPLC 专线 01 | 倍率 1.5"),
        QStringLiteral("Japan Tokyo 05 x1.5"),
        QStringLiteral("美国 洛杉矶 | 官网 www.example.com | 到期 2025-01-01"),
        QStringLiteral("Premium 3 - node3.example.com"),
        QStringLiteral(
            "[Trojan] 新加坡 SG-03 Netflix/Disney+ 解锁 | 家宽 | 0.8x | 剩余流量 120 GB"),
    };
    const QString name = names[state.range(0)];
    for (auto _ : state) {
        region_table::resetMemoForTest();
        benchmark::DoNotOptimize(region_table::matchRegionCode(name));
    }
}
BENCHMARK(BM_MatchRegionCode)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMicrosecond)
    ->Apply(bench::worstOfRuns);

}  // namespace
