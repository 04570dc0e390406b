#!/usr/bin/env bash
# Installs every Debian package the build, the sandbox and the tests need. Safe to run again.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcjson-dev nettle-dev
  clang clang-format libclang-rt-14-dev
  iproute2 busybox util-linux procps psmisc
  libjpeg-turbo-progs
  g++-arm-linux-gnueabihf g++-mingw-w64-x86-64
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
