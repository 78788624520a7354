#!/bin/bash
# Each start of ./camera up moves the logs of the last run that came up to
# .camera/logs/previous; the logs of a start that never came up (it failed,
# or a Ctrl-C stopped it) are replaced by the next start's, and previous/
# keeps the last real run however many such starts follow it.
#
#   camera_logs_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_logs.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "camera_logs_test: $*" >&2; exit 1; }
# shellcheck source=../../../camera
source "$source_dir/camera" || fail "the camera script could not be sourced"
state=$work/.camera
logs=$state/logs

# start <name> <came up: 1 or 0>: a start as ./camera up makes it, whose
# logs the sandbox then writes.
start() {
  rotate_logs
  echo "$1" >"$logs/qvNet.log"
  echo "camera: starting the programs" >"$logs/system-up.log"
  [ "$2" = 0 ] || echo "camera: the phone reaches http://10.5.5.9/qv/qvControl/status" >>"$logs/system-up.log"
}
# holds <folder> <name>: the folder holds that start's logs, and no other's.
holds() {
  [ "$(cat "$1/qvNet.log" 2>/dev/null)" = "$2" ] ||
    fail "$1 holds \"$(cat "$1/qvNet.log" 2>/dev/null)\", not the logs of $2; $(find "$state" | sort)"
}

start "run 1" 1
[ ! -e "$logs/previous" ] || fail "a first start made previous/"
start "run 2" 1
holds "$logs" "run 2"
holds "$logs/previous" "run 1"
for n in 1 2 3 4 5 6 7; do
  start "interrupted $n" 0
  holds "$logs" "interrupted $n"
  holds "$logs/previous" "run 2"
done
[ "$(ls "$logs")" = "previous
qvNet.log
system-up.log" ] || fail "an earlier start's files were left: $(ls "$logs")"
start "run 3" 1
holds "$logs" "run 3"
holds "$logs/previous" "run 2"
[ ! -e "$logs/previous/previous" ] || fail "previous/ holds a previous/ of its own"
start "run 4" 1
holds "$logs/previous" "run 3"
echo "camera_logs_test: passed"
