#!/bin/sh
# Fuzzes every parser of outside input with libFuzzer (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer), each for the given time, starting from the seed corpus in
# fuzz/corpus/<target>/. Inputs that reach new code gather in build-fuzz/corpus/<target>/; a crash
# or a broken property leaves its reproducer in build-fuzz/crashes/<target>/ and fails the run
# (copy it to fuzz/regressions/<target>/ once fixed, so the test suite replays it).
# Usage: tools/fuzz.sh [seconds per target, default 300] [target...]
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh --fuzz
seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=${*:-"codec pipe_reply pipe_request vpn_args subscription kernel_config brand_config
  custom_rules diag_scrub region_table panel plan_content sysproxy v2board"}
jobs=$(nproc)

# Debug keeps the assertions; -O1 as libFuzzer advises, for several times the executions.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DHALVENOR_SANITIZE=address,undefined -DHALVENOR_FUZZ=ON \
    -DHALVENOR_WERROR=OFF
for t in $targets; do
    cmake --build build-fuzz -j "$jobs" --target "fuzz_$t"
done

failed=""
summary=""
for t in $targets; do
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
    log="build-fuzz/fuzz-$t.log"
    echo "fuzzing $t for ${seconds}s"
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build-fuzz/bin/fuzz_$t" "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$t/" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
        failed="$failed $t"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    summary="$summary$(printf '%-14s %-7s %10s runs %7s/s' "$t" "$result" "${runs:-?}" "${rate:-?}")
"
done
printf '%s' "$summary"
if [ -n "$failed" ]; then
    echo "broken:$failed (logs: build-fuzz/fuzz-<target>.log, inputs: build-fuzz/crashes/)"
    exit 1
fi
