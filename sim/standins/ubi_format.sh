#!/bin/bash
# Stand-in for the settings-volume script: records the call and formats the named area (setting_A or setting_B) by emptying it.
. /run/camsim/bin/record.inc
camsim_record ubi_format.sh "$@"
case "$1" in
  setting_A|setting_B)
    # A volume a test made read-only (mount -o remount,ro,bind) comes back writable.
    mount -o remount,rw,bind "/$1" 2>/dev/null
    mkdir -p "/$1" && find "/$1" -mindepth 1 -delete 2>/dev/null
    chmod 0755 "/$1" ;;
  *) echo "ubi_format.sh: unknown volume $1" >&2; exit 1 ;;
esac
camsim_reply ubi_format.sh
