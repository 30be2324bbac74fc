/*
 * Runs the registered benchmarks and turns their results into figure lines. Goals gather in a
 * process-wide list through goal(), and worstOfRuns gives a benchmark its repetitions with the max
 * and min statistics. While the library runs, the reporter prints the usual console output and
 * stores the kept times and counters under a plain name; once the runs are over, printFigures
 * matches them against the goals. A missed goal is only printed: the exit status reflects run
 * errors and bad arguments.
 */
#include "bench/bench_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace bench {
namespace {

struct Goal {
    std::string name;
    std::string field;
    std::string op;
    double value;
    std::string boundCounter;  // else `value`

    // The slash keeps a family apart from a longer name: a goal for BM_A covers BM_A, BM_A/64 and
    // BM_A/real_time, but not BM_AB.
    bool covers(const std::string& run) const {
        return run == name || run.rfind(name + "/", 0) == 0;
    }
};

// Built on first use, so goal() can be called while other files' static objects are still being
// initialised, in whatever order.
std::vector<Goal>& goals() {
    static std::vector<Goal> all;
    return all;
}

bool upperBound(const std::string& op) {
    return op == "<" || op == "<=";
}

// Needs at least one value: on an empty range max_element gives end(), which must not be
// dereferenced. worst() checks for that first.
double worstOf(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

double bestOf(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

const char* unitName(benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return "ns";
        case benchmark::kMicrosecond:
            return "us";
        case benchmark::kMillisecond:
            return "ms";
        case benchmark::kSecond:
            return "s";
    }
    return "?";
}

// A benchmark's runs as the console shows them, and its figures for the lines at the end: its
// time per iteration and its counters, per aggregate ("" when it ran once).
class FigureReporter : public benchmark::ConsoleReporter {
  public:
    using BenchmarkName = benchmark::BenchmarkName;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                m_failed = true;
                continue;
            }
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            // Mean, stddev and cv are left out: a small stddev kept here would become the lowest
            // value and pass for the fastest run.
            if (aggregate && run.aggregate_name != "max" && run.aggregate_name != "min") continue;
            // Repeated single runs would overwrite each other under the "" key; their max and min
            // are used instead.
            if (!aggregate && run.repetitions > 1) continue;
            // The same name for a figure however many runs were asked for.
            BenchmarkName plain = run.run_name;
            // The library puts the count in the name: BM_A/repeats:5/real_time becomes
            // BM_A/real_time, the same as with two repetitions.
            plain.repetitions.clear();
            const std::string name = plain.str();
            Figures& figures = m_figures[name];
            // Zero marks an entry just created, so numbering starts at 1. The map sorts by name;
            // this number brings back the running order.
            if (figures.order == 0) figures.order = ++m_seen;
            const std::string which = aggregate ? run.aggregate_name : "";
            const bool real = !run.run_name.time_type.empty();  // real or manual time
            figures.unit = unitName(run.time_unit);
            figures.values[which]["time"] =
                real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
            for (const auto& [counter, value] : run.counters)
                figures.values[which][counter] = value.value;
        }
    }

    // One line per benchmark's time and per counter with a goal.
    void printFigures() const {
        std::vector<std::pair<int, std::string>> order;
        for (const auto& [name, figures] : m_figures) order.emplace_back(figures.order, name);
        std::sort(order.begin(), order.end());
        for (const auto& [_, name] : order) {
            const Figures& figures = m_figures.at(name);
            bool timeHasGoal = false;
            for (const Goal& g : goals()) {
                if (!g.covers(name)) continue;
                const std::string figure = g.field == "time" ? name : name + ":" + g.field;
                const std::string unit = g.field == "time" ? figures.unit : "-";
                timeHasGoal = timeHasGoal || g.field == "time";
                // With a max of 12 and a min of 9, a "<" goal prints 12 and a ">" goal prints 9. A
                // bound read from a counter takes the highest either way.
                const double value = figures.worst(g.field, upperBound(g.op));
                const double bound =
                    g.boundCounter.empty() ? g.value : figures.worst(g.boundCounter, true);
                std::printf("figure %s %.6g %s goal %s %.6g\n", figure.c_str(), value, unit.c_str(),
                            g.op.c_str(), bound);
            }
            if (!timeHasGoal) {
                std::printf("figure %s %.6g %s\n", name.c_str(), figures.worst("time", true),
                            figures.unit.c_str());
            }
        }
        std::fflush(stdout);
    }

    bool failed() const { return m_failed; }

  private:
    struct Figures {
        int order = 0;
        std::string unit;
        std::map<std::string, std::map<std::string, double>> values;  // aggregate -> field

        // The worst the runs gave for the field: the highest for an upper bound, else the lowest.
        double worst(const std::string& field, bool upper) const {
            std::vector<double> seen;
            for (const auto& [_, fields] : values) {
                const auto at = fields.find(field);
                if (at != fields.end()) seen.push_back(at->second);
            }
            if (seen.empty()) return 0;
            return upper ? worstOf(seen) : bestOf(seen);
        }
    };
    std::map<std::string, Figures> m_figures;
    int m_seen = 0;
    bool m_failed = false;
};

double maxOf(const std::vector<double>& values) {
    return worstOf(values);
}

double minOf(const std::vector<double>& values) {
    return bestOf(values);
}

}  // namespace

void worstOfRuns(benchmark::internal::Benchmark* b) {
    const char* quick = std::getenv("BENCH_QUICK");
    const bool isQuick =
        quick != nullptr && std::strcmp(quick, "") != 0 && std::strcmp(quick, "0") != 0;
    // The names max and min must match the ones ReportRuns keeps.
    b->Repetitions(isQuick ? 2 : 5)
        ->ComputeStatistics("max", maxOf)
        ->ComputeStatistics("min", minOf)
        ->DisplayAggregatesOnly(true);
}

bool goal(const std::string& name, const std::string& field, const std::string& op, double value) {
    // The constant result lets a namespace-scope variable be initialised by the call, which
    // registers the goal before main.
    goals().push_back({name, field, op, value, {}});
    return true;
}

bool goal(const std::string& name, const std::string& field, const std::string& op,
          const std::string& boundCounter) {
    goals().push_back({name, field, op, 0, boundCounter});
    return true;
}

int runBenchmarks(int argc, char** argv) {
    // Initialize takes the library's own flags out of argv first, so whatever is left is
    // unrecognised and ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.printFigures();
    return reporter.failed() ? 1 : 0;
}

}  // namespace bench
