#!/bin/bash
# The sandbox mounts a fresh tmpfs on /tmp; a checkout, a build, a card, a
# flash, a cloud folder and a log folder that live under the host's /tmp
# must stay reachable inside it, the flash at the camera's /tmp/fuse_a and
# /tmp/fuse_b, which are new without one.
# Copies the sandbox and the installed files to a tree under /tmp, with a
# build folder holding the syslog catcher and the sandbox's own checks, and
# runs those checks from there.
#
#   tmp_tree_test.sh SOURCE_DIR SYSLOG_CATCHER SANDBOX_TEST
set -euo pipefail
source_dir=$1
catcher=$2
checks=$3

tree=$(mktemp -d /tmp/qvsandbox-tree.XXXXXX)
trap 'rm -rf "$tree"' EXIT
chmod 0755 "$tree"
mkdir -p "$tree/src/testbed" "$tree/build/testbed/sandbox" "$tree/card/DCIM" "$tree/logs"
cp -a "$source_dir/testbed/sandbox" "$tree/src/testbed/"
cp -a "$source_dir/data" "$tree/src/"
cp "$catcher" "$tree/build/testbed/sandbox/"
cp "$checks" "$tree/build/"
echo card > "$tree/card/DCIM/marker"

fail() { echo "tmp_tree_test: $*" >&2; exit 1; }

sandbox=("$tree/src/testbed/sandbox/qvsandbox" --build "$tree/build" --card "$tree/card" --keep-log "$tree/logs")
"${sandbox[@]}" -- "$tree/build/sandbox_test" || fail "the sandbox's checks failed with its tree under /tmp"
"${sandbox[@]}" -- \
  bash -c '
    set -e
    grep -qx card /tmp/fuse_d/DCIM/marker
    echo photo > /tmp/fuse_d/DCIM/written
    [ -x "$1/src/testbed/sandbox/recorder" ]
    logger "tree under tmp"
    for _ in $(seq 200); do grep -q "tree under tmp" "$QV_SYSLOG" && break; sleep 0.05; done
  ' check "$tree" || fail "the card, the tree or the log was not reachable with the tree under /tmp"

[ "$(cat "$tree/card/DCIM/written")" = photo ] || fail "a file written on the card did not reach the host's card folder"
grep -q "tree under tmp" "$tree/logs/syslog.log" || fail "the system log did not reach the kept log folder"

mkdir -p "$tree/flash/fuse_b"
echo kept > "$tree/flash/fuse_b/conf.json"
"${sandbox[@]}" --flash "$tree/flash" --cloud "$tree/cloud" -- \
  bash -c '
    set -e
    grep -qx kept /tmp/fuse_b/conf.json
    echo a > /tmp/fuse_a/conf.json.bak
    echo b > /tmp/fuse_b/fernwick.json
    grep -qx kept "$QV_FLASH/fuse_b/conf.json"
    echo settings > "$QV_FLASH/camsim/settings.bin"
    [ "$QV_SANDBOX_CLOUD" = "$1/cloud" ]
    echo cloud > "$1/cloud/config.json"
  ' check "$tree" || fail "the flash or the cloud folder was not reachable with the tree under /tmp"
for f in fuse_a/conf.json.bak:a fuse_b/fernwick.json:b camsim/settings.bin:settings; do
  [ "$(cat "$tree/flash/${f%:*}")" = "${f#*:}" ] || fail "$f written in the flash did not reach the host's flash folder"
done
[ "$(cat "$tree/cloud/config.json")" = cloud ] || fail "a file written in the cloud folder did not reach the host's"
"${sandbox[@]}" -- bash -c '[ -z "$(find /tmp/fuse_a /tmp/fuse_b -mindepth 1)" ] && [ -z "${QV_FLASH:-}" ]' ||
  fail "without --flash the flash is not new"
echo "tmp_tree_test: passed"
