#!/usr/bin/env bash
# Builds everything and runs every test (unit and system) with ctest -j2.
# System tests create Linux namespaces and need root.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install_deps.sh
BUILD=${BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAM_WERROR=ON "$@"
cmake --build "$BUILD" -j2
ctest --test-dir "$BUILD" -j2 --output-on-failure
