# shellcheck shell=sh disable=SC2154
# Sourced by the demo and the benchmarks that run the whole program against the stand-ins. Needs
# `state` (a folder of the caller's own) and `session_name` (for messages); starting the panel
# also needs `bin` (the program's folder, which it leaves untouched).

# Every per-user folder inside $state, fresh.
fresh_user_folders() {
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
}

# Waits up to 10 s for the file $1 that a stand-in writes once it is up ($2 names it).
wait_for() {
    tries=0
    until [ -e "$1" ]; do
        tries=$((tries + 1))
        if [ "$tries" -gt 200 ]; then
            echo "$session_name: $2 did not come up" >&2
            exit 1
        fi
        sleep 0.05
    done
}

panel=""
bench_stop_panel() {
    if [ -n "$panel" ]; then
        kill "$panel" 2>/dev/null || true
        wait "$panel" 2>/dev/null || true
        panel=""
    fi
}

# A private copy of the program's folder $1 in $2 for this run: hard links where the file system
# allows (copies elsewhere), with the assets copied for real, so that the brand configuration a
# run writes there reaches no other run of the same build.
private_program_copy() {
    rm -rf "$2"
    if ! cp -al "$1" "$2" 2>/dev/null; then
        rm -rf "$2"
        cp -a "$1" "$2"
    fi
    rm -rf "$2/data/assets"
    cp -a "$1/data/assets" "$2/data/assets"
}

# The stand-in panel on 127.0.0.1. The program runs from a private copy of `bin` in
# $state/program (`program`), whose brand configuration names this panel; the build's own folder
# is left as it is. The clock check asks the panel, never the public time servers.
bench_start_panel() {
    program="$state/program"
    private_program_copy "$bin" "$program"
    "$bin/stand_in_panel" --ready "$state/panel.env" --brand "$program/data/assets/brand_config.json" &
    panel=$!
    wait_for "$state/panel.env" "the stand-in panel"
    # shellcheck source=/dev/null
    . "$state/panel.env"
    export HALVENOR_CLOCK_PROBES="$CLOCK_PROBES"
}
