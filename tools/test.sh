#!/bin/sh
# Builds everything and runs both suites: Linux (ctest, Qt offscreen) and Windows (mingw-w64
# build of the Qt-free parts, run under Wine).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build -j "$jobs"
QT_QPA_PLATFORM=offscreen ctest --test-dir build -j "$jobs" --output-on-failure --timeout 300

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
cmake --build build-win -j "$jobs"
ctest --test-dir build-win --output-on-failure --timeout 600
