#!/bin/sh
# Builds the runner, the app library and the stand-ins and starts the program against them, all
# on 127.0.0.1: the stand-in panel (a demo account with a dozen lines), the stand-in helper
# service (TUN mode) and the stand-in core beside the runner (fast mode, latency tests). Every
# per-user folder lives in build-demo/, fresh on each run; the user's own are never touched.
# With a display the window is yours; without one the demo drives the main road by itself under
# a virtual display and saves a screenshot of each step in build-demo/shots/ (the run before
# keeps its own in build-demo/shots/previous/).
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# HALVENOR_DEMO_JOBS caps the build on a shared machine.
cmake --build build-demo -j "${HALVENOR_DEMO_JOBS:-$(nproc)}" --target halvenor halvenor_app halvenor_assets \
    stand_in_core stand_in_helper stand_in_panel halvenor_demo_drive

top="$(pwd)/build-demo"
bin="$top/bin"
state="$top/state"
session_name=demo
. tools/stand_in_session.sh
fresh_user_folders
mkdir -p "$state/helper"

pids=""
stop_stand_ins() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    pids=""
}
trap stop_stand_ins EXIT
trap 'exit 130' INT TERM

# The panel writes the brand configuration naming it into the demo's data folder.
"$bin/stand_in_panel" --ready "$state/panel.env" --brand "$bin/data/assets/brand_config.json" \
    --helper-script "$state/helper/script.json" &
pids="$pids $!"
wait_for "$state/panel.env" "the stand-in panel"
. "$state/panel.env"

"$bin/stand_in_helper" --pipe '\\.\pipe\Halvenor-helper' --service HalvenorHelper \
    --script "$state/helper/script.json" --ready "$state/helper/ready" \
    --log "$state/helper/log.txt" &
pids="$pids $!"
wait_for "$state/helper/ready" "the stand-in helper service"

# The clock check asks the stand-in panel, never the public time servers.
export HALVENOR_CLOCK_PROBES="$CLOCK_PROBES"
# The stand-in core notes each start here (the self-driving run reads its latency tests).
export HALVENOR_STAND_IN_CORE_RECORD="$state/core-record.jsonl"
email="$DEMO_EMAIL"
password="$DEMO_PASSWORD"

echo
echo "Stand-in panel: $PANEL_URL   loopback page: $PAGE_URL"
echo "Sign in with  e-mail: $email   password: $password"
echo "Per-user folders: $state (removed and made anew on each run)"
echo

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Close the window (or quit from the tray) to end the demo; the stand-ins stop with it."
    "$bin/halvenor" "$@" || true
    exit 0
fi

echo "No display: the demo drives the main road by itself under a virtual display."
# The last run's screenshots move to shots/previous/ (replacing older ones there), so that two
# runs can be compared; a run that saved none leaves the previous ones alone.
shots="$top/shots"
if ls "$shots"/*.png >/dev/null 2>&1; then
    rm -rf "$shots/previous"
    mkdir -p "$shots/previous"
    mv "$shots"/*.png "$shots/previous/"
fi
status=0
xvfb-run -a -s "-screen 0 1280x900x24" "$bin/halvenor_demo_drive" --data "$bin/data" \
    --shots "$top/shots" --page "$PAGE_URL" || status=$?
exit "$status"
