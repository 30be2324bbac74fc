#!/bin/sh
# Installs the Debian 12 packages the build, the tests and the demo need (with --fuzz, also what
# the fuzz script needs); skips what is there.
set -eu
packages="cmake ninja-build g++ lld pkg-config git clang-format
  qt6-base-dev qt6-base-private-dev qt6-svg-dev qt6-webengine-dev qt6-webchannel-dev qcoro-qt6-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libre2-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine wine64
  xvfb xauth fonts-wqy-microhei"
# The fuzz script (tools/fuzz.sh) adds libFuzzer's compiler and runtime.
[ "${1:-}" = "--fuzz" ] && packages="$packages clang-14 libclang-rt-14-dev"
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -q
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends $missing
