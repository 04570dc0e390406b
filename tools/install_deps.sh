#!/usr/bin/env bash
# Installs every Debian package the build, the sandbox and the tests need. Safe to run again.
set -euo pipefail
pkgs=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libcjson-dev nettle-dev
  clang clang-format libclang-rt-14-dev
  iproute2 busybox util-linux procps psmisc
  libjpeg-turbo-progs libjpeg-dev
  g++-arm-linux-gnueabihf g++-mingw-w64-x86-64
  nginx tzdata libcjson-dev:armhf nettle-dev:armhf
  libarchive-dev libarchive-dev:armhf
  libgstrtspserver-1.0-dev libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly
  gstreamer1.0-tools libx264-dev ffmpeg
)
# The camera's architecture: the target build links its tests against armhf libraries and
# runs them under qemu-user with the armhf C and C++ run-time libraries.
foreign_arch=armhf
pkgs+=(
  qemu-user
  "libc6:$foreign_arch" "libstdc++6:$foreign_arch"
  "libgtest-dev:$foreign_arch" "libgmock-dev:$foreign_arch"
)
add_arch=0
dpkg --print-foreign-architectures | grep -qx "$foreign_arch" || add_arch=1
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$add_arch" -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
if [ "$add_arch" -eq 1 ]; then
  echo "adding architecture $foreign_arch"
  $SUDO dpkg --add-architecture "$foreign_arch"
fi
echo "installing: ${missing[*]}"
dpkg --print-foreign-architectures | grep -qx armhf || $SUDO dpkg --add-architecture armhf
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
