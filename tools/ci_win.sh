#!/usr/bin/env bash
# Cross-compiles the flasher's Windows program with Debian's mingw-w64 (x86_64).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S uvcflasher -B build-win -G Ninja -DCAM_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build-win -j2
ls -l build-win/UvcFlasher.exe
