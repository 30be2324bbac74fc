#!/bin/sh
# The program's processor time connected and idle (fast way, no traffic) beside signed in and
# idle, each over a minute, against the stand-ins on 127.0.0.1 (goal: connected within 2x).
# Builds a Release folder (build-rel); every per-user folder lives in build-rel/idle-state, fresh
# on each run and removed after it.
#
#   IDLE_SECONDS (60), IDLE_SETTLE (10): the span measured and the wait before each;
#   IDLE_JOBS caps the build (default: all cores); IDLE_PLATFORM (offscreen) or xcb, which runs
#   under a virtual display; IDLE_SHOTS, a folder where what the window shows at the start of
#   each span is saved.
set -eu
cd "$(dirname "$0")/.."
seconds="${IDLE_SECONDS:-60}"
settle="${IDLE_SETTLE:-10}"

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVENOR_WERROR=OFF
cmake --build build-rel -j "${IDLE_JOBS:-$(nproc)}" --target halvenor_app halvenor_assets \
    stand_in_core stand_in_panel connected_idle_bench

top="$(pwd)/build-rel"
bin="$top/bin"
state="$top/idle-state"
session_name=connected_idle
. tools/stand_in_session.sh
fresh_user_folders
finish() {
    bench_stop_panel
    rm -rf "$state"
}
trap finish EXIT
trap 'exit 130' INT TERM
bench_start_panel

set -- --data "$bin/data" --seconds "$seconds" --settle "$settle"
if [ -n "${IDLE_SHOTS:-}" ]; then
    mkdir -p "$IDLE_SHOTS"
    set -- "$@" --shots "$(cd "$IDLE_SHOTS" && pwd)"
fi
if [ "${IDLE_PLATFORM:-offscreen}" = offscreen ]; then
    QT_QPA_PLATFORM=offscreen "$bin/connected_idle_bench" "$@"
else
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" "$bin/connected_idle_bench" "$@"
fi
