#include <benchmark/benchmark.h>

#include <string>

#include "app/kernel/kernel_config.h"
#include "bench/bench_report.h"
#include "kernel_config_mix.h"
#include "runner/fastmode/core_config.h"

// RewriteCoreConfig over the configuration the app builds for fast mode from the 10,000-line
// subscription (control port and secret set, custom rules in Rule mode). It runs once per start
// attempt, on the "fastmode" lane.

namespace {

std::string FastWayConfiguration() {
    KernelBuildOptions options = kernel_mix::tunOptions();
    options.winDnsGuard.reset();
    options.ctlPort = 9090;
    options.ctlSecret = QStringLiteral("0123456789abcdef");
    const auto built = KernelConfig::buildMulti(kernel_mix::makeNodes(kernel_mix::kLines), 17, -350,
                                                QStringLiteral("C:/Halvenor/geo"),
                                                QStringLiteral("Rule"), options);
    return built.ok() ? built.value->toStdString() : std::string();
}

void BM_RewriteCoreConfig(benchmark::State& state) {
    const std::string config = FastWayConfiguration();
    if (config.empty()) {
        state.SkipWithError("the configuration could not be built");
        return;
    }
    size_t size = 0;
    for (auto _ : state) {
        const auto rewritten = runner::fastmode::RewriteCoreConfig(config, 36600);
        if (!rewritten.ok) {
            state.SkipWithError("refused");
            break;
        }
        size = rewritten.text.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["config_bytes"] = double(config.size());
    state.counters["out_bytes"] = double(size);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(config.size()));
}
BENCHMARK(BM_RewriteCoreConfig)->Unit(benchmark::kMillisecond)->Apply(bench::worstOfRuns);

}  // namespace
