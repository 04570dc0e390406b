#!/bin/bash
# Stand-in for the settings-volume script: records the call and formats the named volume
# (setting_A or setting_B): the volume is made writable again (whether the file system or only
# its mount went read-only) and emptied, as a fresh file system would be. A volume that is still
# not writable afterwards is a failed format (exit status 1).
. /run/camsim/bin/record.inc
camsim_record ubi_format.sh "$@"
case "$1" in
  setting_A|setting_B) ;;
  *) echo "ubi_format.sh: unknown volume $1" >&2; exit 1 ;;
esac
vol="/$1"
mount -o remount,rw "$vol" 2>/dev/null
mount -o remount,rw,bind "$vol" 2>/dev/null
find "$vol" -mindepth 1 -delete 2>/dev/null
chmod 0755 "$vol"
probe="$vol/.ubi_format.$$"
if ! (: >"$probe") 2>/dev/null; then
  echo "ubi_format.sh: $vol is not writable" >&2
  exit 1
fi
rm -f "$probe"
camsim_reply ubi_format.sh
