#!/bin/sh
# Fuzzes every reader of outside input with libFuzzer (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer), each for the given time, starting from the seed corpus in
# fuzz/corpus/<target>/. Inputs that reach new code gather in build-fuzz/corpus/<target>/; a crash
# or a broken property leaves its reproducer in build-fuzz/crashes/<target>/ and fails the run
# (copy it to fuzz/regressions/<target>/ once fixed, so the test suite replays it).
# Usage: tools/fuzz.sh [seconds per target, default 300] [target...]
# HALVENOR_FUZZ_PARALLEL: targets fuzzed at once (default 1); HALVENOR_BUILD_JOBS: build jobs
# (default: the number of processors).
# The closing note gives each target's executions, their rate, the slowest input libFuzzer met
# (whole seconds) and the slowest input of the corpus it ends with, replayed alone (ms per run).
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."

# One target, as the run below starts it (also in parallel): its log and its result file.
if [ "${1:-}" = "--run-one" ]; then
    t=$2
    seconds=$3
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
    log="build-fuzz/fuzz-$t.log"
    echo "fuzzing $t for ${seconds}s"
    # close_fd_mask=1: what a target prints on standard output would only fill the log.
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        "build-fuzz/bin/fuzz_$t" "build-fuzz/corpus/$t" "fuzz/corpus/$t" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
        -close_fd_mask=1 -artifact_prefix="build-fuzz/crashes/$t/" >"$log" 2>&1; then
        result=ok
    else
        result=FAILED
    fi
    # Each input of the final corpus once more, alone, timed by libFuzzer; an empty input goes
    # first in each program, so that no input's time holds the target's one-time set-up. The
    # three slowest are timed again over ten runs each, so that a busy machine's pause does not
    # pass for a slow input: the slowest of those averages is the target's longest input.
    : >build-fuzz/warm-up
    slow=$(find "build-fuzz/corpus/$t" "fuzz/corpus/$t" -type f -print0 |
        xargs -0 -r sh -c '"$0" -close_fd_mask=1 build-fuzz/warm-up "$@"' "build-fuzz/bin/fuzz_$t" \
            2>&1 | grep -v '^Executed build-fuzz/warm-up ' |
        sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | sort -n | tail -3 | cut -d' ' -f2-)
    slowest=$(for input in $slow; do
        "build-fuzz/bin/fuzz_$t" -close_fd_mask=1 -runs=10 build-fuzz/warm-up "$input" 2>&1 |
            grep -v '^Executed build-fuzz/warm-up ' | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p'
    done | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 10 }')
    echo "$result ${slowest:-?}" >"build-fuzz/result-$t"
    exit 0
fi

tools/install-deps.sh --fuzz
seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=${*:-"codec pipe_reply pipe_request vpn_args subscription kernel_config brand_config
  custom_rules diag_scrub region_table panel plan_content sysproxy v2board
  http_date update_offer web_messages core_output pref_file sealed
  rule_set_name command_line reply_shaping core_config conflicts log_tails channel_args"}
build_jobs=${HALVENOR_BUILD_JOBS:-$(nproc)}
parallel=${HALVENOR_FUZZ_PARALLEL:-1}

# Debug keeps the assertions; -O1 as libFuzzer advises, for several times the executions.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DHALVENOR_SANITIZE=address,undefined -DHALVENOR_FUZZ=ON \
    -DHALVENOR_WERROR=OFF
fuzz_programs=""
for t in $targets; do fuzz_programs="$fuzz_programs fuzz_$t"; done
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$build_jobs" --target $fuzz_programs

for t in $targets; do rm -f "build-fuzz/result-$t"; done
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$parallel" -I{} sh "$self" --run-one {} "$seconds"

failed=""
summary=$(printf '%-14s %-7s %12s %9s %12s %16s' target result runs 'per s' 'slowest (s)' \
    'longest (ms)')
for t in $targets; do
    log="build-fuzz/fuzz-$t.log"
    result=FAILED
    slowest=?
    [ -f "build-fuzz/result-$t" ] && read -r result slowest <"build-fuzz/result-$t"
    [ "$result" = ok ] || failed="$failed $t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    unit=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log")
    summary="$summary
$(printf '%-14s %-7s %12s %9s %12s %16s' "$t" "$result" "${runs:-?}" "${rate:-?}" "${unit:-?}" \
        "$slowest")"
done
printf '%s\n' "$summary"
if [ -n "$failed" ]; then
    echo "broken:$failed (logs: build-fuzz/fuzz-<target>.log, inputs: build-fuzz/crashes/)"
    exit 1
fi
