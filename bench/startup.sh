#!/bin/sh
# Start to first frame and idle memory of the program beside a bare Qt window, offscreen and under
# a virtual display. Builds a Release folder (build-rel), starts the stand-in panel on 127.0.0.1
# so that the brand configuration names a loopback panel, and runs bench/startup_bench for each
# display. Every per-user folder and the program's copy with its brand file live in a private
# folder under build-rel, made for this run and removed after it, so two runs never meet.
#
#   STARTUP_RUNS (11), STARTUP_ROUNDS (2), STARTUP_SETTLE_MS (10000): starts per program and
#   round, rounds, and the settle time after each start before the memory is read;
#   STARTUP_JOBS caps the build (default: all cores);
#   STARTUP_CPUS (e.g. 2,3): the processors the starts are pinned to; STARTUP_BUSY (0): busy
#   loops run beside them on those processors, for a start under load;
#   STARTUP_BASELINE: the bin folder of another build, started beside in each run (its figures
#   and its ratio are printed too), to set two builds side by side in one run.
set -eu
cd "$(dirname "$0")/.."
runs="${STARTUP_RUNS:-11}"
rounds="${STARTUP_ROUNDS:-2}"
settle="${STARTUP_SETTLE_MS:-10000}"
busy="${STARTUP_BUSY:-0}"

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
state="$(mktemp -d "$top/startup-state.XXXXXX")"
session_name=startup
. tools/stand_in_session.sh
loops=""
finish() {
    for pid in $loops; do kill "$pid" 2>/dev/null || true; done
    bench_stop_panel
    rm -rf "$state"
}
trap finish EXIT
trap 'exit 130' INT TERM
fresh_user_folders
bench_start_panel
# As root (a container) the web engine's sandbox cannot start.
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1
fi

set -- --runs "$runs" --rounds "$rounds" --settle-ms "$settle"
if [ -n "${STARTUP_BASELINE:-}" ]; then
    private_program_copy "$STARTUP_BASELINE" "$state/baseline"
    cp "$program/data/assets/brand_config.json" "$state/baseline/data/assets/brand_config.json"
    set -- "$@" --baseline "$state/baseline/halvenor"
fi
pin=""
if [ -n "${STARTUP_CPUS:-}" ]; then
    pin="taskset -c $STARTUP_CPUS"
    n=0
    while [ "$n" -lt "$busy" ]; do
        taskset -c "$STARTUP_CPUS" sh -c 'while :; do :; done' &
        loops="$loops $!"
        n=$((n + 1))
    done
fi

status=0
# shellcheck disable=SC2086
QT_QPA_PLATFORM=offscreen $pin "$bin/startup_bench" "$@" --label offscreen \
    "$program/halvenor" "$bin/startup_bare" || status=1
# shellcheck disable=SC2086
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" $pin "$bin/startup_bench" "$@" \
    --label xvfb "$program/halvenor" "$bin/startup_bare" || status=1
exit "$status"
