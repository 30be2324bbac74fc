# shellcheck shell=sh disable=SC2154
# Sourced by the demo and the benchmarks that run the whole program against the stand-ins. Needs
# `state` (a folder of the caller's own) and `session_name` (for messages); starting the panel
# also needs `bin` (the program's folder).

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

# The stand-in panel on 127.0.0.1; it writes the brand configuration naming it into the data
# folder beside the program. The clock check asks it, never the public time servers.
bench_start_panel() {
    "$bin/stand_in_panel" --ready "$state/panel.env" --brand "$bin/data/assets/brand_config.json" &
    panel=$!
    wait_for "$state/panel.env" "the stand-in panel"
    # shellcheck source=/dev/null
    . "$state/panel.env"
    export HALVENOR_CLOCK_PROBES="$CLOCK_PROBES"
}
