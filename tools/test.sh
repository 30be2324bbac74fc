#!/bin/sh
# Builds everything and runs both suites: Linux (ctest, Qt offscreen) and Windows (mingw-w64
# build of the Qt-free parts, run under Wine).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

# Format and folder layering first: they fail in a second, naming the files.
tools/check-tree.sh

# The Linux suite under AddressSanitizer and UndefinedBehaviorSanitizer, one build; each test
# gets its sanitizer options from cmake/halvenor_testing.cmake. The fuzz corpus and reproducers
# replay here as ordinary tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_SANITIZE=address,undefined
cmake --build build -j "$jobs"
# A case that fails is run once more before the suite fails: a few cases race for loopback ports
# or real time on a loaded machine. Both outcomes stay in the output.
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300 \
    --repeat until-pass:2

# The Qt-free programs under ThreadSanitizer: every runner test (lanes, helper client and
# transport, tray status) with the engine's and the platform layer's, against the stand-in helper.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_WITH_QT=OFF \
      -DHALVENOR_SANITIZE=thread
cmake --build build-tsan -j "$jobs"
ctest --test-dir build-tsan -j "$jobs" --output-on-failure --timeout 300 --repeat until-pass:2

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure --timeout 600
