#!/bin/sh
# Builds everything and runs both suites: Linux (ctest, Qt offscreen) and Windows (mingw-w64
# build of the Qt-free parts, run under Wine).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

# Format and folder layering first: they fail in a second, naming the files.
tools/check-tree.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

# The runner's threading code under ThreadSanitizer: the helper client's round trips and the
# bridge/vpn lanes, against the stand-in helper.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVENOR_WITH_QT=OFF \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
cmake --build build-tsan -j "$jobs" --target helper_client_test vpn_channel_test stand_in_helper
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/helper_client_test
TSAN_OPTIONS=halt_on_error=1 build-tsan/bin/vpn_channel_test

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure --timeout 600
