#!/usr/bin/env bash
# Builds the PC build and runs one simulated camera on a virtual LAN, in the foreground, until
# Ctrl-C. A VISCA-over-IP controller on this machine reaches the camera at the address printed
# below (UDP 52381). Needs root (Linux namespaces).
#
#   ./run_sim.sh                 build, then start the camera
#   RUN_DIR=/path ./run_sim.sh   keep the run (logs, flash) elsewhere (default: build/sim-run)
#   FRESH_FLASH=1 ./run_sim.sh   start from empty flash instead of the previous run's settings
#   JPEGSNAP_ARG=wide ./run_sim.sh   argument of the snapshot saver (default: main)
#   BUILD_DIR=dir SKIP_BUILD=1 ./run_sim.sh   use an existing build without rebuilding
#   CAMERAS=3 ./run_sim.sh       three cameras on one LAN (.11, .12, .13); runs RUN_DIR, RUN_DIR-2, ...
#
# Logs: <run>/logs/<program>.log. Stand-in calls: <run>/standins/<name>.log.
# Look inside: build/sim/inspect/caminspect --run-dir <run> exec sh
set -euo pipefail
cd "$(dirname "$0")"
SRC=$(pwd)
BUILD=$SRC/${BUILD_DIR:-build}
if [ "${SKIP_BUILD:-0}" != 1 ]; then
  ./tools/install_deps.sh
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCAM_WERROR=ON
  cmake --build "$BUILD" -j2
fi

RUN_DIR=${RUN_DIR:-$BUILD/sim-run}
# The LAN has a DHCP server; the camera brings eth0 up itself and leases its address.
args=(--build-dir "$BUILD" --source-dir "$SRC" --dhcp)
[ "${FRESH_FLASH:-0}" = 1 ] || args+=(--keep-flash)

# The camera's programs that this build has: on the sandbox's PATH by name.
find_prog() {
  find "$BUILD" -path "$BUILD/sandbox-runs" -prune -o -path '*/CMakeFiles' -prune -o \
    -type f -name "$1" -perm -u+x -print 2>/dev/null | head -n 1
}
declare -A have
for p in camctl visca_netd ptz_motiond jpegsnap; do
  path=$(find_prog "$p")
  if [ -n "$path" ]; then
    args+=(--bin "$path")
    have[$p]=1
  fi
done
# Device models and outside-process peers, when their folders provide a sandbox list.
for list in sim/devsim/sandbox.list sim/peersim/sandbox.list; do
  [ -f "$list" ] && args+=(--list "$SRC/$list")
done
# Started as the platform does: camctl (which starts ptz_motiond and visca_netd itself), and
# the snapshot saver with its argument.
started=0
if [ -n "${have[camctl]:-}" ]; then
  args+=(--start camctl)
  started=1
fi
if [ -n "${have[jpegsnap]:-}" ]; then
  args+=(--start "jpegsnap ${JPEGSNAP_ARG:-main}")
  started=1
fi
if [ $started = 0 ]; then
  echo "run_sim.sh: no camera program in this build yet; the sandbox runs empty" >&2
fi
echo "run_sim.sh: camera programs: ${!have[*]}"
CAMSIM=$BUILD/sim/launcher/camsim
CAMERAS=${CAMERAS:-1}
echo "run_sim.sh: logs in $RUN_DIR/logs (e.g. tail -f $RUN_DIR/logs/camctl.log); Ctrl-C stops the camera"
# Prints the camera's eth0 address once it has one (bounded: 60 s).
report_address() {
  local run=$1 launcher=$2 addr=""
  for _ in $(seq 600); do
    kill -0 "$launcher" 2>/dev/null || return 0
    addr=$("$BUILD/sim/inspect/caminspect" --run-dir "$run" exec ip -4 -o addr show dev eth0 2>/dev/null |
      awk '{print $4}' || true)
    [ -n "$addr" ] && break
    sleep 0.1
  done
  echo "run_sim.sh: $(basename "$run"): eth0 ${addr:-has no address after 60 s}"
  [ -n "$addr" ] && report_streams "$run" "$launcher" "${addr%/*}"
}
# Prints the RTSP URLs once the camera has started its stream programs (bounded: 30 s); each
# program's port is the first plain number of its recorded arguments (-c N [-s] [-m] PORT ...).
report_streams() {
  local run=$1 launcher=$2 ip=$3 prog mount log port
  for _ in $(seq 300); do
    kill -0 "$launcher" 2>/dev/null || return 0
    [ -s "$run/standins/rtsp_h264_main.log" ] && [ -s "$run/standins/rtsp_h264_sub1.log" ] &&
      [ -s "$run/standins/rtsp_h264_pano.log" ] && break
    sleep 0.1
  done
  for prog in main:main sub1:sub1 pano:pano; do
    mount=${prog#*:}
    log=$run/standins/rtsp_h264_${prog%%:*}.log
    [ -s "$log" ] || continue
    port=$(tail -n 1 "$log" | awk '{for (i = 3; i <= NF; i++) if ($i !~ /^-/) {print $i; exit}}')
    echo "run_sim.sh: $(basename "$run"): rtsp://$ip:$port/$mount"
  done
  echo "run_sim.sh: $(basename "$run"): snapshot: $BUILD/sim/inspect/caminspect --run-dir $run" \
    "exec cat /var/www/dms.jpg > snapshot.jpg"
}
if [ "$CAMERAS" -le 1 ]; then
  "$CAMSIM" --run-dir "$RUN_DIR" "${args[@]}" &
  pid=$!
  trap 'kill -INT "$pid" 2>/dev/null || true' INT TERM
  report_address "$RUN_DIR" "$pid" &
  wait "$pid" || true
  wait
  exit 0
fi
# Several cameras: the first creates the LAN, the others join it.
pids=()
trap 'kill -INT "${pids[@]}" 2>/dev/null || true' INT TERM
"$CAMSIM" --run-dir "$RUN_DIR" "${args[@]}" &
pids+=($!)
for _ in $(seq 200); do
  [ -f "$RUN_DIR/net" ] && break
  sleep 0.1
done
[ -f "$RUN_DIR/net" ] || { echo "run_sim.sh: the first camera did not start" >&2; kill -INT "${pids[@]}"; wait; exit 1; }
for n in $(seq 2 "$CAMERAS"); do
  "$CAMSIM" --run-dir "$RUN_DIR-$n" --index "$n" --join "$RUN_DIR" "${args[@]}" &
  pids+=($!)
done
for n in $(seq 1 "$CAMERAS"); do
  run=$RUN_DIR
  [ "$n" = 1 ] || run=$RUN_DIR-$n
  report_address "$run" "${pids[$((n - 1))]}" &
done
wait "${pids[0]}" || true
kill -INT "${pids[@]}" 2>/dev/null || true
wait
