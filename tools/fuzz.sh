#!/bin/sh
# Fuzzes every reader of outside input with libFuzzer (clang 14, AddressSanitizer and
# UndefinedBehaviorSanitizer), each for the given time, starting from the seed corpus in
# fuzz/corpus/<target>/. Inputs that reach new code gather in build-fuzz/corpus/<target>/; a crash
# or a broken property leaves its reproducer in build-fuzz/crashes/<target>/ and fails the run
# (copy it to fuzz/regressions/<target>/ once fixed, so the test suite replays it).
# Usage: tools/fuzz.sh [seconds per target, default 300] [target...]
# HALVENOR_FUZZ_PARALLEL: targets fuzzed at once (default 1); HALVENOR_BUILD_JOBS: build jobs
# (default: the number of processors).
# The readers of long panel texts (LARGE_TARGETS below) run twice, half the time each: first on
# short inputs (libFuzzer's usual lengths, many mutations), then on inputs of up to 1,100,000
# bytes: seeds grown to about 1 MiB by repeating each seed's parts, and the long seeds of
# fuzz/long-seeds/<target>/ with each run between two \001 bytes repeated (all in
# build-fuzz/large-seeds/<target>/, made afresh on each run), with no slow start on the input
# length. Their targets require time linear in the input, so a reader that goes quadratic breaks a
# property. A target's dictionary, fuzz/dictionaries/<target>.dict, is used when there is one.
# The closing note gives each target's executions and their rate (for the long-text targets, those
# on short inputs, and the executions on long ones apart), the slowest input libFuzzer met
# (whole seconds), the slowest input of the corpus it ends with, replayed alone (ms per run), and
# for the readers of long texts the slowest per KiB (ms per KiB of an input of 64 KiB or more,
# with that input's size).
set -eu
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cd "$(dirname "$0")/.."
LARGE_TARGETS="diag_scrub plan_content update_offer subscription kernel_config pref_file"
LARGE_LEN=1100000
is_large() {
    case " $LARGE_TARGETS " in *" $1 "*) return 0 ;; esac
    return 1
}

# One target, as the run below starts it (also in parallel): its log and its result file.
if [ "${1:-}" = "--run-one" ]; then
    t=$2
    seconds=$3
    mkdir -p "build-fuzz/corpus/$t" "build-fuzz/crashes/$t"
    log="build-fuzz/fuzz-$t.log"
    dict=""
    [ -f "fuzz/dictionaries/$t.dict" ] && dict="-dict=fuzz/dictionaries/$t.dict"
    # fuzz <log> <seconds> <corpus and seed folders, options...>
    fuzz() {
        out=$1
        time=$2
        shift 2
        # close_fd_mask=1: what a target prints on standard output would only fill the log.
        # shellcheck disable=SC2086
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
            "build-fuzz/bin/fuzz_$t" "$@" -max_total_time="$time" -rss_limit_mb=4096 \
            -print_final_stats=1 -close_fd_mask=1 -artifact_prefix="build-fuzz/crashes/$t/" \
            $dict >"$out" 2>&1
    }
    seeds="fuzz/corpus/$t"
    large=""
    result=ok
    echo "fuzzing $t for ${seconds}s"
    if is_large "$t"; then
        mkdir -p "build-fuzz/corpus-long/$t"
        seeds="$seeds build-fuzz/corpus-long/$t build-fuzz/large-seeds/$t"
        # The time property per KiB decides what is slow; the time-out (the last given wins)
        # only catches a hang.
        large="-max_len=$LARGE_LEN -len_control=0 -timeout=60"
        short=$((seconds / 2))
        fuzz "$log" "$short" "build-fuzz/corpus/$t" "fuzz/corpus/$t" -timeout=10 || result=FAILED
        # shellcheck disable=SC2086
        fuzz "build-fuzz/fuzz-$t-long.log" "$((seconds - short))" "build-fuzz/corpus-long/$t" \
            "build-fuzz/large-seeds/$t" -timeout=10 $large || result=FAILED
    else
        fuzz "$log" "$seconds" "build-fuzz/corpus/$t" "$seeds" -timeout=10 || result=FAILED
    fi
    # Each input of the final corpus once more, alone, timed by libFuzzer; an empty input goes
    # first in each program, so that no input's time holds the target's one-time set-up. The
    # three slowest are timed again over ten runs each, so that a busy machine's pause does not
    # pass for a slow input: the slowest of those averages is the target's longest input.
    : >build-fuzz/warm-up
    # shellcheck disable=SC2016,SC2086
    times=$(find "build-fuzz/corpus/$t" $seeds -type f -print0 |
        xargs -0 -r sh -c '"$0" -close_fd_mask=1 '"$large"' build-fuzz/warm-up "$@"' \
            "build-fuzz/bin/fuzz_$t" 2>&1 | grep -v '^Executed build-fuzz/warm-up ' |
        sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p')
    slow=$(printf '%s\n' "$times" | sort -n | tail -3 | cut -d' ' -f2-)
    # Per KiB: each input's time over its size, for inputs of 64 KiB or more (below that the
    # target's fixed cost per run would decide).
    per_kib='?'
    if [ -n "$large" ]; then
        per_kib=$(printf '%s\n' "$times" | while read -r ms input; do
            [ -n "$input" ] || continue
            bytes=$(wc -c <"$input")
            [ "$bytes" -ge 65536 ] || continue
            awk -v ms="$ms" -v b="$bytes" 'BEGIN { printf "%.3f %d\n", ms * 1024 / b, b }'
        done | sort -n | tail -1 | awk '{ printf "%s@%dKiB", $1, $2 / 1024 }')
    fi
    # shellcheck disable=SC2086
    slowest=$(for input in $slow; do
        "build-fuzz/bin/fuzz_$t" -close_fd_mask=1 -runs=10 $large build-fuzz/warm-up "$input" 2>&1 |
            grep -v '^Executed build-fuzz/warm-up ' | sed -n 's/^Executed .* in \([0-9]*\) ms$/\1/p'
    done | sort -n | tail -1 | awk '{ printf "%.1f", $1 / 10 }')
    echo "$result ${slowest:-?} ${per_kib:-?}" >"build-fuzz/result-$t"
    exit 0
fi

tools/install-deps.sh --fuzz
seconds=${1:-300}
[ $# -gt 0 ] && shift
targets=${*:-"codec pipe_reply pipe_request vpn_args subscription kernel_config brand_config
  custom_rules diag_scrub region_table panel plan_content sysproxy v2board
  http_date update_offer web_messages core_output pref_file sealed
  rule_set_name command_line reply_shaping core_config conflicts log_tails channel_args
  sysproxy_model"}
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

# Large seeds: each part of a seed (the parts a NUL byte separates, as the targets read them)
# repeated until the whole is about 1 MiB, so a slow start on long inputs shows at once and the
# mutations work on inputs of that size.
for t in $targets; do
    is_large "$t" || continue
    rm -rf "build-fuzz/large-seeds/$t"
    mkdir -p "build-fuzz/large-seeds/$t"
    for seed in "fuzz/corpus/$t"/*; do
        [ -f "$seed" ] || continue
        # shellcheck disable=SC2094
        perl -e 'local $/; my $s = <STDIN>; my @p = split /\0/, $s, -1;
            my $k = int(1000000 / (length($s) || 1)); $k = 1 if $k < 1;
            print join("\0", map { $_ x $k } @p);' <"$seed" >"build-fuzz/large-seeds/$t/${seed##*/}"
    done
    for seed in "fuzz/long-seeds/$t"/*; do
        [ -f "$seed" ] || continue
        perl -e 'local $/; my @p = split /\001/, <STDIN>, -1; my $grown = 0;
            for (my $i = 1; $i < @p; $i += 2) { $grown += length($p[$i]); }
            my $fixed = 0; for (my $i = 0; $i < @p; $i += 2) { $fixed += length($p[$i]); }
            my $k = int((1000000 - $fixed) / ($grown || 1)); $k = 1 if $k < 1;
            for (my $i = 1; $i < @p; $i += 2) { $p[$i] x= $k; }
            print join("", @p);' <"$seed" >"build-fuzz/large-seeds/$t/long-${seed##*/}"
    done
done

for t in $targets; do rm -f "build-fuzz/result-$t"; done
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$parallel" -I{} sh "$self" --run-one {} "$seconds"

failed=""
summary=$(printf '%-14s %-7s %12s %9s %10s %12s %16s %20s' target result runs 'per s' \
    'long runs' 'slowest (s)' 'longest (ms)' 'ms per KiB')
for t in $targets; do
    log="build-fuzz/fuzz-$t.log"
    result=FAILED
    slowest='?'
    per_kib='?'
    [ -f "build-fuzz/result-$t" ] && read -r result slowest per_kib <"build-fuzz/result-$t"
    [ "$result" = ok ] || failed="$failed $t"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    unit=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log")
    long_runs='-'
    if [ -f "build-fuzz/fuzz-$t-long.log" ] && is_large "$t"; then
        long="build-fuzz/fuzz-$t-long.log"
        long_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$long")
        long_unit=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$long")
        [ "${long_unit:-0}" -gt "${unit:-0}" ] && unit=$long_unit
    fi
    summary="$summary
$(printf '%-14s %-7s %12s %9s %10s %12s %16s %20s' "$t" "$result" "${runs:-?}" "${rate:-?}" \
        "${long_runs:-?}" "${unit:-?}" "$slowest" "$per_kib")"
done
printf '%s\n' "$summary"
if [ -n "$failed" ]; then
    echo "broken:$failed (logs: build-fuzz/fuzz-<target>[-long].log, inputs: build-fuzz/crashes/)"
    exit 1
fi
