#!/bin/sh
# tools/test.sh against stand-ins for cmake and ctest, in a copy of its folder: the stand-in of
# the Windows build kills the shell running the background builds, as the OOM killer or a stray
# kill would. The command must fail within seconds, naming that build, rather than wait for an
# exit code that nothing will write.
set -eu
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/tools" "$work/bin"
cp "$top/tools/test.sh" "$work/repo/tools/test.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/repo/tools/install-deps.sh"
cp "$work/repo/tools/install-deps.sh" "$work/repo/tools/check-tree.sh"
cp "$work/repo/tools/install-deps.sh" "$work/bin/ctest"
cat >"$work/bin/cmake" <<'STANDIN'
#!/bin/sh
case "$1" in
--build)
    [ "$2" = build-win ] && kill -KILL "$PPID"
    echo "[1/1] $2"
    exit 0 ;;
esac
while [ $# -gt 0 ]; do
    [ "$1" = -B ] && dir=$2
    shift
done
mkdir -p "$dir/bin"
if [ "$dir" = build-tsan ]; then
    : >"$dir/tsan_environment.sh"
    printf '#!/bin/sh\necho "ThreadSanitizer: data race in plantedLoopWrite"\nexit 66\n' \
        >"$dir/bin/tsan_planted_race"
    chmod +x "$dir/bin/tsan_planted_race"
fi
STANDIN
chmod +x "$work/repo/tools/"*.sh "$work/bin/cmake" "$work/bin/ctest"

started=$(date +%s)
rc=0
PATH="$work/bin:$PATH" timeout 60 sh "$work/repo/tools/test.sh" >"$work/out" 2>&1 || rc=$?
took=$(($(date +%s) - started))
cat "$work/out"
if [ "$rc" -eq 0 ] || [ "$rc" -eq 124 ]; then
    echo "test_sh_lost_builder: the command ended with $rc after $took s" >&2
    exit 1
fi
if ! grep -q "the windows build ended without an exit code" "$work/out"; then
    echo "test_sh_lost_builder: the command failed without naming the lost windows build" >&2
    exit 1
fi
if [ "$took" -gt 30 ]; then
    echo "test_sh_lost_builder: the command took $took s to notice" >&2
    exit 1
fi
