# The camera as ./camera up starts it and ./camera down stops it, for the
# tests that start it more than once on the same folders: sourced by them.
# A test sets src, build, work (its own folder, under which each start's
# logs go: logs.N and logs.N.out) and fail (which reads $run), and gives
# start the qvsandbox options of its card and flash.
pid=
init=
run=0

# wait_for <seconds> <command...>: the command, tried every 0.2 s until it
# succeeds; fails after that long.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# start <qvsandbox options...>: the camera started as ./camera up starts
# it, with those options and the logs of start number $run, until it is up
# (or its start has ended, which fails).
up_or_ended() { grep -q "camera is up" "$work/logs.$run.out" || ! kill -0 "$pid" 2>/dev/null; }
start() {
  run=$((run + 1))
  setsid "$src/testbed/sandbox/qvsandbox" --build "$build" --phone "$@" --pidfile "$work/sandbox.pid" \
    --keep-log "$work/logs.$run" -- "$src/testbed/sandbox/system-up" --detached </dev/null >"$work/logs.$run.out" 2>&1 &
  pid=$!
  wait_for 300 up_or_ended
  grep -q "camera is up" "$work/logs.$run.out" || fail "the camera did not come up"
  init=$(pgrep -P "$pid" | head -n 1)
}

# stop: as ./camera down stops the camera (SIGTERM to the sandbox's
# process 1), until the sandbox has ended; one still there after 90 s is
# killed, and stop fails.
stop() {
  pkill -TERM -P "$pid"
  local deadline=$((SECONDS + 90))
  while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid"
    pid=
    return 1
  fi
  wait "$pid"
  pid=
}

# As ./camera phone runs a command.
phone() { nsenter --net="/proc/$init/root/run/netns/phone" -- "$@"; }
