#!/bin/bash
# A start that cannot succeed says so: system-up against a build without
# the programs, and against programs that fail at their start, exits
# non-zero with the reason and never prints "camera is up".
#
#   system_up_fail_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/system_up_fail.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
fail() { echo "system_up_fail_test: $*" >&2; exit 1; }

# expect_failure <build dir> <text the reason holds>
expect_failure() {
  local out rc
  out=$("$source_dir/platform/sandbox/qvsandbox" --build "$1" --phone -- \
          env QV_UP_WAIT_SECONDS=20 "$source_dir/platform/sandbox/system-up" --detached 2>&1)
  rc=$?
  [ $rc != 0 ] || fail "system-up exited 0 with $1: $out"
  grep -q "camera is up" <<<"$out" && fail "system-up said it was up with $1: $out"
  grep -q "$2" <<<"$out" || fail "system-up did not say \"$2\": $out"
}

mkdir -p "$work/empty"
expect_failure "$work/empty" "not built in $work/empty: qvNet/qvNet"

# Every program present, each one failing at once.
for path in qvNet/qvNet qvAth/qvAth fernwick/fernwick qvBtMan/qvBtMan platform/camsim/camsim \
            qvControlD/qvControlD qvPlatform/qvPlatform yvoDaemon/yvoDaemon qvBleSdkD/qvBleSdkD \
            qvHTTPServer/qvHTTPServer; do
  mkdir -p "$work/broken/$(dirname "$path")"
  printf '#!/bin/sh\necho "cannot start: no mailbox"\nexit 3\n' >"$work/broken/$path"
  chmod 0755 "$work/broken/$path"
done
expect_failure "$work/broken" "qvNet exited with status 3 while starting"
echo "system_up_fail_test: passed"
