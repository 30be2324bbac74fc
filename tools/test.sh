#!/bin/sh
# Builds everything and runs every suite once, without second tries: Linux (ctest, Qt offscreen)
# under AddressSanitizer and UndefinedBehaviorSanitizer, the threaded programs under
# ThreadSanitizer, an optimised compile of the whole tree, and Windows (mingw-w64 build of the
# Qt-free parts, run under Wine).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)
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
# fills a small disk.
step "address and undefined-behaviour sanitizers: build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DHALVENOR_SANITIZE=address,undefined
cmake --build build -j "$jobs"
step "address and undefined-behaviour sanitizers: tests"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 \
    --no-tests=error

# ThreadSanitizer: every Qt-free program (lanes, helper client and transport, tray status, the
# engine and the platform layer) and the Qt programs whose threads hand work to the GUI thread
# (channel calls, the bridge, the controller, the net client, the gateway, fast mode end to end).
step "thread sanitizer: build"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
      -DHALVENOR_SANITIZE=thread
cmake --build build-tsan -j "$jobs"
step "thread sanitizer: tests"
QT_QPA_PLATFORM=offscreen ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 300 \
    --no-tests=error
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

# The optimised tree compiles with the default options (warnings as errors): the optimiser's
# warnings differ from a debug build's. Debug information is left out, as it changes no warning.
step "optimised compile"
cmake -S . -B build-opt -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG"
cmake --build build-opt -j "$jobs"

step "Windows suite: build"
cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
cmake --build build-win -j "$jobs"
step "Windows suite: tests"
ctest --test-dir build-win --output-on-failure --timeout 600 --no-tests=error
step "done"
