#!/bin/sh
# Builds the runner and the app library and starts the program, under a virtual display when
# there is none.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-demo -j "$(nproc)" --target halvenor halvenor_assets
# A demo run reaches nothing beyond this machine: the clock check asks a closed local port.
HALVENOR_CLOCK_PROBES="${HALVENOR_CLOCK_PROBES:-http://127.0.0.1:9/}"
export HALVENOR_CLOCK_PROBES
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec build-demo/bin/halvenor "$@"
fi
exec xvfb-run -a -s "-screen 0 1280x900x24" build-demo/bin/halvenor "$@"
