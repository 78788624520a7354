#!/bin/bash
# Two checkouts' cameras run side by side: two sandboxes started at once,
# each as the sandbox of its own checkout, both open mailboxes worth more
# than half of the mailbox memory budget the kernel grants one user, and
# hold them until the other has its own. Sharing one outside uid, the
# second would be refused ("Too many open files").
#
#   two_checkouts_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d /var/tmp/two_checkouts.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0777 "$work"
fail() { echo "two_checkouts_test: $*" >&2; exit 1; }

# The budget every sandbox inherits; each queue made by creating its file
# costs msg_default * msgsize_default bytes and some bookkeeping.
ulimit -q 819200 || fail "cannot set the mailbox memory limit"
per_queue=$(($(cat /proc/sys/fs/mqueue/msg_default) * $(cat /proc/sys/fs/mqueue/msgsize_default)))
queues=$((819200 * 6 / 10 / per_queue + 1))

mkdir -p "$work/one/checkout" "$work/two/checkout"
for name in one two; do
  "$source_dir/testbed/sandbox/qvsandbox" --build "$build_dir" --checkout "$work/$name/checkout" -- bash -c '
    work=$1 me=$2 other=$3 queues=$4
    for i in $(seq "$queues"); do
      touch "/dev/mqueue/to_checkout_$i" 2>"$work/$me.error" || { echo refused >"$work/$me.result"; exit 1; }
    done
    echo held >"$work/$me.result"
    # Both hold their mailboxes at once before either lets them go.
    for _ in $(seq 2400); do
      [ -s "$work/$other.result" ] && exit 0
      sleep 0.05
    done
  ' check "$work" $name "$([ $name = one ] && echo two || echo one)" $queues &
done
wait

for name in one two; do
  [ "$(cat "$work/$name.result" 2>/dev/null)" = held ] ||
    fail "checkout $name did not get its $queues mailboxes: $(cat "$work/$name.error" 2>/dev/null)"
done
echo "two_checkouts_test: passed"
