#!/bin/sh
# The program's processor time connected and idle (fast way, no traffic) beside signed in and
# idle, the two taking turns over three rounds of half a minute each, against the stand-ins on
# 127.0.0.1 (goal: connected within 1.2x).
# Builds a Release folder (build-rel); every per-user folder and the program's copy with its brand
# file live in a private folder under build-rel, made for this run and removed after it.
#
#   IDLE_SECONDS (30), IDLE_SETTLE (20), IDLE_ROUNDS (3): each span measured, the wait before
#   each (past the first traffic line a connection logs, at its tenth reading, and the save of
#   the log it brings 5 s later), and how many times each state is measured;
#   IDLE_JOBS caps the build (default: all cores); IDLE_PLATFORM (offscreen) or xcb, which runs
#   under a virtual display; IDLE_SHOTS, a folder where what the window shows at the start of
#   each span is saved; IDLE_BASELINE, the bin folder of another build, measured the same way
#   right before this one, to set two builds side by side in one run.
set -eu
cd "$(dirname "$0")/.."
seconds="${IDLE_SECONDS:-30}"
rounds="${IDLE_ROUNDS:-3}"
settle="${IDLE_SETTLE:-20}"

cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DHALVENOR_WERROR=OFF
cmake --build build-rel -j "${IDLE_JOBS:-$(nproc)}" --target halvenor_app halvenor_assets \
    stand_in_core stand_in_panel connected_idle_bench

top="$(pwd)/build-rel"
runs="$(mktemp -d "$top/idle-state.XXXXXX")"
trap 'rm -rf "$runs"' EXIT
trap 'exit 130' INT TERM

# One measurement of the build in $1 (a bin folder), named $2, in private folders of its own.
measure() {
    (
        bin="$1"
        name="$2"
        state="$runs/$name"
        session_name="connected_idle ($name)"
        . tools/stand_in_session.sh
        fresh_user_folders
        trap bench_stop_panel EXIT
        bench_start_panel
        set -- --data "$program/data" --seconds "$seconds" --settle "$settle" --rounds "$rounds"
        if [ -n "${IDLE_SHOTS:-}" ]; then
            mkdir -p "$IDLE_SHOTS/$name"
            set -- "$@" --shots "$(cd "$IDLE_SHOTS/$name" && pwd)"
        fi
        echo "== $name"
        # The bench runs from the copy: fast mode finds the core beside it.
        if [ "${IDLE_PLATFORM:-offscreen}" = offscreen ]; then
            QT_QPA_PLATFORM=offscreen "$program/connected_idle_bench" "$@"
        else
            QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x900x24" \
                "$program/connected_idle_bench" "$@"
        fi
    )
}

status=0
if [ -n "${IDLE_BASELINE:-}" ]; then
    measure "$(cd "$IDLE_BASELINE" && pwd)" baseline || status=1
fi
measure "$top/bin" program || status=1
exit "$status"
