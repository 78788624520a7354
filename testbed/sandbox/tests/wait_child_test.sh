#!/bin/bash
# wait_child returns the child's own exit status, also when a trapped
# signal ended a wait and the trap's own commands reaped the child before
# the next look (a trap that stops the child and waits a moment for it, as
# a loaded machine does by itself between the trap and the look). Process 1
# of the sandbox and ./camera up's foreground start wait for their command
# so: a command that exits 0 when stopped must stop with 0, not with the
# signal's 143.
#
#   wait_child_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
# shellcheck source=../wait-child
. "$source_dir/testbed/sandbox/wait-child"
fail() { echo "wait_child_test: $*" >&2; exit 1; }

# Each case: the name, the child's command, whether this shell is sent
# SIGTERM (which its trap passes on to the child), and the status wanted.
cases=(
  "exits 0 when stopped|trap 'exit 0' TERM; while :; do sleep 0.01; done|stop|0"
  "exits 5 when stopped|trap 'exit 5' TERM; while :; do sleep 0.01; done|stop|5"
  "killed by the stop|exec sleep 30|stop|143"
  "ends by itself|sleep 0.2; exit 7||7"
  "ends at once|exit 3||3"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name command stop want <<<"$entry"
  for run in 1 2 3; do
    rc=$(
      me=$BASHPID
      bash -c "$command" &
      child=$!
      # Stops the child, then takes its time, as a trap running while the
      # machine is loaded does: the child ends and is reaped meanwhile.
      trap 'kill -TERM $child 2>/dev/null; sleep 0.3' TERM
      [ -z "$stop" ] || (sleep 0.3; kill -TERM $me 2>/dev/null) &
      wait_child "$child"
      echo $?
    )
    [ "$rc" = "$want" ] || fail "$name (run $run): status $rc, not $want"
  done
done

# The command given looks while the child runs (every tenth of a second),
# and not once the child has ended: the trap only records the signal, and
# the command acts on it (once here).
log=$(mktemp)
trap 'rm -f "$log"' EXIT
(
  me=$BASHPID
  bash -c "trap 'exit 0' TERM; sleep 1 & wait; sleep 1 & wait" &
  child=$!
  got='' noted=''
  trap 'got=1' USR1
  (sleep 0.3; kill -USR1 $me 2>/dev/null) &
  note() {
    [ -n "$got" ] && [ -z "$noted" ] || return 0
    noted=1
    echo "interrupted, child runs" >>"$log"
    kill -TERM "$child"
  }
  wait_child "$child" note
  echo "status $?" >>"$log"
)
[ "$(cat "$log")" = "interrupted, child runs
status 0" ] || fail "the command after an interrupted wait: $(cat "$log")"

# A signal whose handler ran right after a look (here the look itself
# signals this shell, whose handler runs as the look returns) is acted on
# at the next look all the same, within a second, and stops a child that
# would otherwise run for 30 s: a wait that began after the handler had
# run was not ended by it.
: >"$log"
(
  me=$BASHPID
  bash -c "exec sleep 30" &
  child=$!
  got='' looks=0
  trap 'got=1' USR1
  look() {
    looks=$((looks + 1))
    if [ "$looks" = 1 ]; then
      kill -USR1 "$me"
    elif [ -n "$got" ]; then
      kill -TERM "$child"
    fi
  }
  start=$SECONDS
  wait_child "$child" look
  echo "status $? after $((SECONDS - start)) s" >>"$log"
)
grep -qx "status 143 after [0-9] s" "$log" || fail "a signal recorded just before the wait: $(cat "$log")"
echo "wait_child_test: passed"
