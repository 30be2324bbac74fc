#!/bin/sh
# Runs a test program for one ctest entry: run_cases.sh [--mounts] PROGRAM [ARGS...] (under Wine,
# PROGRAM is the build's wine-run and the first argument the test program).
#
# The entry passes only when the program got through all the cases it was given. A case that ends
# the process itself with status 0 (exit(0), _exit(0), a quit path that returns from main) would
# otherwise pass the entry, and the cases after it would never run. GoogleTest removes the file
# named by TEST_PREMATURE_EXIT_FILE only when its run completes; made here beforehand, it also
# stays when the program never reached its cases at all.
#
# A skipped case fails the entry too, unless tests/support/allowed_skips.txt names it: GoogleTest
# counts a skip as a pass, so a case that cannot run here would otherwise prove nothing unseen.
#
# The program gets a temporary folder of its own; whatever it leaves there but Qt's runtime folder
# (and Wine's own) fails the entry, naming what was left, and goes with the folder.
#
# --mounts: the program mounts small file systems of its own (tests/support/full_disk.h). A user
# who is not root runs it as root of a user namespace of its own, where that is allowed.
#
# The program dies with this script (ctest ends an entry that times out with SIGKILL to the
# script alone), so it cannot run on and hold the entry's ports beside the next entries.
here=$(dirname "$0")
ns=""
if [ "${1:-}" = --mounts ]; then
    shift
    if [ "$(id -u)" -ne 0 ] && unshare --user --map-root-user --mount true 2>/dev/null; then
        ns="unshare --user --map-root-user --mount"
    fi
fi
mark=$(mktemp "${TMPDIR:-/tmp}/halvenor-cases.XXXXXX") || exit 1
report=$(mktemp "${TMPDIR:-/tmp}/halvenor-report.XXXXXX") || { rm -f "$mark"; exit 1; }
own=$(mktemp -d "${TMPDIR:-/tmp}/he.XXXXXX") || { rm -f "$mark" "$report"; exit 1; }
export TEST_PREMATURE_EXIT_FILE="$mark"
# A Windows program under Wine takes a path without a drive for one below its working folder; Z:
# is the root of the Unix side.
case "$1" in
*/wine-run) export GTEST_OUTPUT="xml:Z:$report" ;;
*) export GTEST_OUTPUT="xml:$report" ;;
esac
rc=0
TMPDIR=$own $ns setpriv --pdeathsig KILL -- "$@" || rc=$?
if [ -e "$mark" ]; then
    echo "run_cases: $* ended (exit status $rc) before all its cases had run" >&2
    [ "$rc" -ne 0 ] || rc=1
fi
# GoogleTest writes one <testcase ... result="skipped" ... classname="Suite"> per skipped case.
skipped=$(sed -n 's/.*<testcase name="\([^"]*\)".* result="skipped".* classname="\([^"]*\)".*/\2.\1/p' \
    "$report" 2>/dev/null)
for case in $skipped; do
    if ! grep -q "^$case[[:space:]]" "$here/allowed_skips.txt"; then
        echo "run_cases: $case was skipped; a case that cannot run here fails its entry" \
             "(tests/support/allowed_skips.txt lists the few that may skip, with why)" >&2
        [ "$rc" -ne 0 ] || rc=1
    fi
done
left=$(find "$own" -mindepth 1 -maxdepth 1 ! -name 'runtime-*' ! -name 'wine-*')
if [ -n "$left" ]; then
    echo "run_cases: $* left this behind in its temporary folder:" >&2
    echo "$left" | sed 's/^/  /' >&2
    [ "$rc" -ne 0 ] || rc=1
fi
rm -rf "$own" "$mark" "$report"
exit "$rc"
