#!/bin/bash
# ./camera up and ./camera test need root for their sandboxes: run by another
# user they say so before they configure or build anything.
#
#   camera_needs_root_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_needs_root.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "camera_needs_root_test: $*" >&2; exit 1; }

# A checkout of the script alone, writable by the user who runs it.
cp "$source_dir/camera" "$work/camera"
chown -R nobody "$work"
for command in up test; do
  out=$(setpriv --reuid nobody --regid nogroup --clear-groups "$work/camera" $command 2>&1)
  rc=$?
  [ $rc != 0 ] || fail "./camera $command exited 0 without root: $out"
  grep -q "needs root" <<<"$out" || fail "./camera $command did not say it needs root: $out"
  [ ! -e "$work/build" ] || fail "./camera $command configured a build without root: $out"
done
echo "camera_needs_root_test: passed"
