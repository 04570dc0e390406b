#!/usr/bin/env bash
# Thread sanitizer over the multi-threaded command paths: camctl's dispatcher (in-process over
# the real control queue, and the real binary) and the VISCA-over-IP server process tests.
# Sandbox tests are left out here: entering a sandbox's mount namespace needs a single-threaded
# caller, and the sanitizer runs a thread of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-tsan
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAM_WERROR=ON \
  -DCAM_SANITIZE=thread -DCAM_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j2 --target dispatch_tests visca_netd_process_test visca_netd camctl runtime_os_sync_test
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
ctest --test-dir "$BUILD" -j2 --output-on-failure -L dispatch
ctest --test-dir "$BUILD" -j2 --output-on-failure -R '^Netd'
ctest --test-dir "$BUILD" -j2 --output-on-failure -R '^(FlagGroupTest|OsSemTest|MsgBoxTest|OsClockTest)\.'
