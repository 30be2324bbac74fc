#pragma once

#include <benchmark/benchmark.h>

#include <string>

// How the benchmarks report: the worst of several runs with the spread beside it, and one line
// per figure that bench/run-all gathers into its table:
//
//   figure <name> <value> <unit> [goal <op> <value>]
//
// <name> is "<benchmark>" for its time per iteration, or "<benchmark>:<counter>"; <unit> is "-"
// for a plain number; <op> is one of < <= > >=.
namespace bench {

// Runs the benchmark several times (2 under BENCH_QUICK=1, else 5) and reports, beside the mean
// and the spread (stddev, cv), the slowest and the fastest run: "_max" and "_min". A figure's
// line takes the worst of them for its goal: the highest for an upper bound, else the lowest.
void worstOfRuns(benchmark::internal::Benchmark* b);

// A goal of the benchmark named `name`, or of every one of a family's when `name` is the family's
// (its arguments left off): `field` is "time" (per iteration, in the benchmark's unit) or a
// counter's name. Held for the report's lines.
bool goal(const std::string& name, const std::string& field, const std::string& op, double value);
// The same with the bound read from a counter of the run, for a bound that grows with the input.
bool goal(const std::string& name, const std::string& field, const std::string& op,
          const std::string& boundCounter);

// The main of every benchmark program: runs the benchmarks asked for on the command line, as
// benchmark_main does, then prints the figure lines. Returns the process's exit status.
int runBenchmarks(int argc, char** argv);

}  // namespace bench
