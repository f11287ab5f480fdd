#!/usr/bin/env bash
# Runs hello with its standard output on a file system whose close fails
# with EIO (tests/failing-close-fs.py), as a network file system reports a
# write that failed only when the file is closed, and holds what it wrote and
# how it ended to the behaviour table's failing-close row: the kernel's own
# close failing, where the fault injections reach only a traced native
# program, so it holds under qemu too.
#
#   usage: failing-close.sh FS WORK [--required] COMMAND...
#
# Mounting needs /dev/fuse, and root or fusermount; where it cannot mount,
# the test skips (status 77) and says why, or fails with --required, as CI asks.
set -uo pipefail
fs=$1 work=$2
shift 2
required=''
case $1 in
--required) required=yes && shift ;;
'') shift ;; # what a generator expression left empty
esac
skip() { [[ $required ]] && echo "$1" && exit 1; echo "$1: not run" && exit 77; }
if ((EUID != 0)); then
  [[ -r /dev/fuse && -w /dev/fuse ]] || skip "FUSE cannot be used here: /dev/fuse is not open to this user"
  command -v fusermount >/dev/null || skip "a user who is not root mounts with fusermount: apt-get install fuse3"
fi
mnt=$work/mnt
# Another device than its parent's (a mount whose file system has gone
# fails stat, and counts too); this needs neither /proc nor libmount.
mounted() { [[ $(stat -c %d "$mnt" 2>/dev/null) != $(stat -c %d "$work") ]]; }
unmount() { ! mounted || "$fs" --unmount "$mnt"; }
mkdir -p "$mnt"
unmount # left by a run that was killed
"$fs" "$mnt" 2>"$work/fs.log" &
fs_pid=$!
# Once unmounted, the file system ends; if it could not be, it is ended.
trap 'unmount || kill "$fs_pid"; wait "$fs_pid"' EXIT
for _ in $(seq 100); do
  mounted || ! kill -0 "$fs_pid" 2>/dev/null || { sleep 0.1 && continue; }
  break
done
mounted || skip "could not mount $fs on $mnt: $(cat "$work/fs.log")"

"$@" >"$mnt/out" 2>"$work/err"
status=$?
# What arrived, against the behaviour table's row.
top=$(cd "$(dirname "$0")/.." && pwd)
IFS=$'\t' read -r want_out want_err ending line < <("$top/tools/table" "$top/tests/behaviour.txt" \
  situation=failing-close stdout stderr ending line)
where="tests/behaviour.txt:$line (failing-close)"
failed=0
[[ "exited $status" == "$ending" ]] || { echo "$where: exited $status, not $ending" && failed=1; }
cmp -s <(printf '%b' "$want_err") "$work/err" || { echo "$where: standard error: $(cat "$work/err")" && failed=1; }
# (The reader's own close fails too.)
cmp -s <(printf '%b' "$want_out") <(cat "$mnt/out" 2>/dev/null) ||
  { echo "$where: the file holds: $(cat "$mnt/out" 2>/dev/null)" && failed=1; }
((failed == 0)) && echo "close failed with EIO: the line written, the error told, as $where says"
exit "$failed"
