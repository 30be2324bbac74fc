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
rm -rf "$state"
mkdir -p "$state/home/.config" "$state/home/.local/share" "$state/home/.cache" \
    "$state/run" "$state/programdata" "$state/tmp"
chmod 700 "$state/run" "$state/home"
export HOME="$state/home"
export XDG_CONFIG_HOME="$state/home/.config"
export XDG_DATA_HOME="$state/home/.local/share"
export XDG_CACHE_HOME="$state/home/.cache"
export XDG_RUNTIME_DIR="$state/run"
export ProgramData="$state/programdata"
export TMPDIR="$state/tmp"

panel=""
finish() {
    if [ -n "$panel" ]; then
        kill "$panel" 2>/dev/null || true
        wait "$panel" 2>/dev/null || true
        panel=""
    fi
    rm -rf "$state"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The panel writes the brand configuration naming it into the data folder beside the program.
"$bin/stand_in_panel" --ready "$state/panel.env" --brand "$bin/data/assets/brand_config.json" &
panel=$!
tries=0
until [ -e "$state/panel.env" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "connected_idle: the stand-in panel did not come up" >&2
        exit 1
    fi
    sleep 0.05
done
. "$state/panel.env"
# The clock check asks the stand-in panel, never the public time servers.
export HALVENOR_CLOCK_PROBES="$CLOCK_PROBES"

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
