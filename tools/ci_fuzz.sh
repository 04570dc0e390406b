#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined sanitizers) and runs each for a
# short fixed time on a copy of its seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${FUZZ_SECONDS:-30}
BUILD=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCAM_BUILD_FUZZ=ON -DCAM_BUILD_TESTS=OFF \
  -DCAM_BUILD_BENCH=OFF >/dev/null
targets=(visca_datagram_fuzz discovery_fuzz fuzz_uvcflasher_script ini_json_fuzz preset_profile_fuzz)
cmake --build "$BUILD" -j2 --target "${targets[@]}"
run() {
  local bin=$1 seeds=$2
  local corpus
  corpus=$(mktemp -d)
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  echo "fuzzing $(basename "$bin") for ${SECONDS_PER_TARGET} s"
  "$bin" -max_total_time="$SECONDS_PER_TARGET" -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
  local rc=${PIPESTATUS[0]}
  rm -rf "$corpus"
  return "$rc"
}
run "$BUILD/fuzz/visca/visca_datagram_fuzz" fuzz/visca/corpus
run "$BUILD/fuzz/discovery/discovery_fuzz" fuzz/discovery/corpus
run "$BUILD/fuzz/uvcflasher/fuzz_uvcflasher_script" fuzz/uvcflasher/corpus
run "$BUILD/fuzz/json/ini_json_fuzz" fuzz/json/corpus
run "$BUILD/fuzz/preset/preset_profile_fuzz" fuzz/preset/corpus
