#!/bin/bash
# The sandbox mounts a fresh tmpfs on /tmp; a checkout, a build, a card and a
# log folder that live under the host's /tmp must stay reachable inside it.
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
echo "tmp_tree_test: passed"
