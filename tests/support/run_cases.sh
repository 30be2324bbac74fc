#!/bin/sh
# Runs a test program for one ctest entry: run_cases.sh PROGRAM [ARGS...] (under Wine, PROGRAM
# is the build's wine-run and the first argument the test program).
#
# The entry passes only when the program got through all the cases it was given. A case that ends
# the process itself with status 0 (exit(0), _exit(0), a quit path that returns from main) would
# otherwise pass the entry, and the cases after it would never run. GoogleTest removes the file
# named by TEST_PREMATURE_EXIT_FILE only when its run completes; made here beforehand, it also
# stays when the program never reached its cases at all.
#
# The program dies with this script (ctest ends an entry that times out with SIGKILL to the
# script alone), so it cannot run on and hold the entry's ports beside the next entries.
mark=$(mktemp "${TMPDIR:-/tmp}/halvenor-cases.XXXXXX") || exit 1
export TEST_PREMATURE_EXIT_FILE="$mark"
rc=0
setpriv --pdeathsig KILL -- "$@" || rc=$?
if [ -e "$mark" ]; then
    rm -f "$mark"
    echo "run_cases: $* ended (exit status $rc) before all its cases had run" >&2
    [ "$rc" -ne 0 ] || rc=1
fi
exit "$rc"
