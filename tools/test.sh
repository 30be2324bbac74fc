#!/bin/sh
# Builds everything and runs every suite once, without second tries: Linux (ctest, Qt offscreen)
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded programs under
# ThreadSanitizer, an optimised compile of the whole tree, and Windows (mingw-w64 build of the
# Qt-free parts, run under Wine).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
# HALVENOR_TEST_JOBS caps the builds and the tests on a shared machine.
jobs=${HALVENOR_TEST_JOBS:-$(nproc)}
started=$(date +%s)
step() { echo "== $1 ($(($(date +%s) - started)) s)"; }

# The four builds take about 16 GB; a full disk shows up later as a compiler or linker crash.
free_gb=$(($(df -Pk . | awk 'NR == 2 { print $4 }') / 1048576))
if [ "$free_gb" -lt 20 ]; then
    echo "warning: $free_gb GB free here; the builds need about 16 GB" >&2
fi

# Format and folder layering first: they fail in a second, naming the files.
tools/check-tree.sh

# The Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer, one build; each test
# gets its sanitizer options from cmake/halvenor_testing.cmake. The fuzz corpus and reproducers
# replay here as ordinary tests. The sanitized builds keep line tables only (-g1): the reports
# need no more, and full debug information in a hundred programs that each hold the app library
# fills a small disk. The address-sanitized, thread-sanitized and Windows builds compile the
# libraries and the test programs in unity batches (HALVENOR_UNITY_BUILD): the shared headers are
# parsed and their templates compiled once per batch, which halves the libraries' cost. The
# optimised compile stays file by file, as the product ships, so each file's own includes are
# still checked.
step "address and undefined-behaviour sanitizers: build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DHALVENOR_SANITIZE=address,undefined -DHALVENOR_UNITY_BUILD=ON
cmake --build build -j "$jobs"

# The other three builds run beside the tests, one after another, at the lowest priority: the
# tests spend much of their time waiting on sockets, child processes, timers and Wine, and a
# build at nice 19 takes only the processor time they leave. Each writes its log and exit code
# to build-logs/; a test step that needs a build waits for it. The builds run in a session of
# their own, ended with the script.
#
# ThreadSanitizer: every Qt-free program (lanes, helper client and transport, tray status, the
# engine and the platform layer) and the Qt programs whose threads hand work to the GUI thread
# (channel calls, the bridge, the controller, the net client, the gateway, fast mode end to end).
# The optimised compile: the product (runner, app and web libraries, engine, platform), the
# benchmarks and the demo's driver with the default options (warnings as errors), as they ship:
# the optimiser's warnings differ from a debug build's. The tests, fuzz replays and the
# screenshot tool are compiled with the same warnings in the sanitized builds. Debug information
# is left out, as it changes no warning.
# Windows: the mingw-w64 build of the Qt-free parts, tested under Wine.
rm -rf build-logs
mkdir -p build-logs
export jobs
setsid sh -c '
    run() {
        name=$1
        shift
        rc=0
        "$@" >>"build-logs/$name.log" 2>&1 || rc=$?
        echo "$rc" >"build-logs/$name.rc.tmp"
        mv "build-logs/$name.rc.tmp" "build-logs/$name.rc"
        return "$rc"
    }
    build() {
        name=$1
        dir=$2
        shift 2
        nice -n 19 cmake -S . -B "$dir" -G Ninja "$@" >"build-logs/$name.log" 2>&1 &&
            run "$name" nice -n 19 cmake --build "$dir" -j "$jobs" $targets ||
            { [ -f "build-logs/$name.rc" ] || echo 1 >"build-logs/$name.rc"; }
    }
    targets=""
    build tsan build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
        -DHALVENOR_SANITIZE=thread -DHALVENOR_UNITY_BUILD=ON
    build windows build-win -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_UNITY_BUILD=ON \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
    targets="--target halvenor_optimised"
    build optimised build-opt -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
' &
builds=$!
trap 'kill -TERM "-$builds" 2>/dev/null || true' EXIT

# Whether the shell running the background builds is still there (a dead one not yet reaped
# counts as gone).
builder_alive() {
    kill -0 "$builds" 2>/dev/null || return 1
    state=
    { read -r _ _ state _ <"/proc/$builds/stat"; } 2>/dev/null || return 1
    [ "$state" != Z ]
}

# Waits for a background build and fails with its log's end when it failed, or at once when the
# shell running the builds is gone without having written the build's exit code (killed, or taken
# by the OOM killer): nothing would write it any more.
await() {
    while [ ! -f "build-logs/$1.rc" ]; do
        if ! builder_alive; then
            [ -f "build-logs/$1.rc" ] && break
            tail -n 20 "build-logs/$1.log" >&2 2>/dev/null || true
            echo "test.sh: the $1 build ended without an exit code: the shell running the" \
                 "builds is gone (build-logs/$1.log)" >&2
            exit 1
        fi
        sleep 2
    done
    if [ "$(cat "build-logs/$1.rc")" != 0 ]; then
        tail -n 80 "build-logs/$1.log" >&2
        echo "test.sh: the $1 build failed (build-logs/$1.log)" >&2
        exit 1
    fi
    step "$1 build done ($(sed -n 's/^\[\([0-9]*\)\/.*/\1/p' "build-logs/$1.log" | tail -n 1) steps)"
}

# Runs a build's ctest with a temporary folder of its own, and fails when a passing run left
# anything there but Qt's runtime folder and the wineserver's: a test cleans up what it makes,
# whatever its road.
suite() {
    dir=$1
    shift
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/hs.XXXXXX")
    QT_QPA_PLATFORM=offscreen TMPDIR=$tmp \
        ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@"
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name 'runtime-*' ! -name 'wine-*')
    if [ -n "$left" ]; then
        echo "test.sh: the $dir suite passed but left this behind in its temporary folder:" >&2
        echo "$left" | sed 's/^/  /' >&2
        exit 1
    fi
    rm -rf "$tmp"
}

step "address and undefined-behaviour sanitizers: tests"
suite build -j "$jobs" --timeout 300

step "thread sanitizer: waiting for its build"
await tsan
step "thread sanitizer: tests"
suite build-tsan -j "$jobs" --timeout 300
# A race planted in our own code run from Qt's event loop, under the suite's options: the
# suppressions must not hide it (tests/support/tsan_planted_race.cpp).
step "thread sanitizer: planted race"
planted=0
(. build-tsan/tsan_environment.sh && exec build-tsan/bin/tsan_planted_race) \
    >build-tsan/planted_race.log 2>&1 || planted=$?
if [ "$planted" -eq 0 ] || ! grep -q "ThreadSanitizer: data race" build-tsan/planted_race.log ||
   ! grep -q plantedLoopWrite build-tsan/planted_race.log; then
    cat build-tsan/planted_race.log >&2
    echo "test.sh: the race planted in tsan_planted_race was not reported" >&2
    exit 1
fi

step "Windows suite: waiting for its build"
await windows
step "Windows suite: tests"
suite build-win --timeout 600

step "optimised compile: waiting"
await optimised
step "done"
