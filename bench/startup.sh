#!/bin/sh
# Start to first frame and idle memory of the program beside a bare Qt window, offscreen and under
# a virtual display. Builds a Release folder (build-rel), starts the stand-in panel on 127.0.0.1
# so that the brand configuration names a loopback panel, and runs bench/startup_bench twice.
# Every per-user folder lives in build-rel/startup-state, fresh on each run.
#
#   STARTUP_RUNS (11), STARTUP_SETTLE_MS (10000): runs per program and the settle time after each
#   start before the memory is read; STARTUP_JOBS caps the build (default: all cores).
set -eu
cd "$(dirname "$0")/.."
runs="${STARTUP_RUNS:-11}"
settle="${STARTUP_SETTLE_MS:-10000}"

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVENOR_WERROR=OFF
targets="halvenor halvenor_app halvenor_assets stand_in_panel startup_bare startup_bench"
# The web engine's own library, once it has one (grep reads the whole list: quitting early would
# end ninja with a broken pipe).
if cmake --build build-rel --target help | grep halvenor_web >/dev/null; then
    targets="$targets halvenor_web"
fi
# shellcheck disable=SC2086
cmake --build build-rel -j "${STARTUP_JOBS:-$(nproc)}" --target $targets

top="$(pwd)/build-rel"
bin="$top/bin"
state="$top/startup-state"
session_name=startup
. tools/stand_in_session.sh
fresh_user_folders
trap bench_stop_panel EXIT
trap 'exit 130' INT TERM
bench_start_panel
# As root (a container) the web engine's sandbox cannot start.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

status=0
QT_QPA_PLATFORM=offscreen "$bin/startup_bench" --runs "$runs" --settle-ms "$settle" \
    --label offscreen "$bin/halvenor" "$bin/startup_bare" || status=1
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" "$bin/startup_bench" --runs "$runs" \
    --settle-ms "$settle" --label xvfb "$bin/halvenor" "$bin/startup_bare" || status=1
exit "$status"
