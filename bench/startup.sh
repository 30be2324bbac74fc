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
rm -rf "$state"
mkdir -p "$state/home/.config" "$state/home/.local/share" "$state/home/.cache" \
    "$state/run" "$state/programdata"
chmod 700 "$state/run" "$state/home"
export HOME="$state/home"
export XDG_CONFIG_HOME="$state/home/.config"
export XDG_DATA_HOME="$state/home/.local/share"
export XDG_CACHE_HOME="$state/home/.cache"
export XDG_RUNTIME_DIR="$state/run"
export ProgramData="$state/programdata"

panel=""
stop_panel() {
    if [ -n "$panel" ]; then
        kill "$panel" 2>/dev/null || true
        wait "$panel" 2>/dev/null || true
        panel=""
    fi
}
trap stop_panel EXIT
trap 'exit 130' INT TERM

# The panel writes the brand configuration naming it into the data folder beside the program.
"$bin/stand_in_panel" --ready "$state/panel.env" --brand "$bin/data/assets/brand_config.json" &
panel=$!
tries=0
until [ -e "$state/panel.env" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ]; then
        echo "startup: the stand-in panel did not come up" >&2
        exit 1
    fi
    sleep 0.05
done
. "$state/panel.env"
# The clock check asks the stand-in panel, never the public time servers.
export HALVENOR_CLOCK_PROBES="$CLOCK_PROBES"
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
