# The camera as ./camera up starts it and ./camera down stops it, for the
# tests that start it more than once on the same folders: sourced by them.
# A test sets src, build, work (its own folder, under which each start's
# logs go: logs.N and logs.N.out) and fail (which reads $run), and gives
# start the qvsandbox options of its card and flash; csi_hex and csi also
# want mqtool (the build's mqtool).
pid=
init=
run=0

# On exit a camera still up is stopped and the test's folder removed.
cleanup() {
  [ -z "$pid" ] || stop
  rm -rf "$work"
}
trap cleanup EXIT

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

# bluetooth_ready: the Bluetooth daemon of this start has the camera's
# features (its log line), which come to it only once its host stack is
# open. The camera is up before that: a pairing asked earlier is opened by
# the daemon without them (by passkey) while the network manager's answer
# gives the passkey the features call for, and the phone's pairing fails.
bluetooth_ready() {
  grep -aq "fernwick: .*CSI EVENT says CSI_COMMON_CAMERA_FEATURES changed to" "$work/logs.$run/syslog.log" 2>/dev/null
}

# As ./camera phone runs a command.
phone() { nsenter --net="/proc/$init/root/run/netns/phone" -- "$@"; }

# As ./camera exec runs a command.
camera() { nsenter -t "$init" -U -m -u -i -n -p -- "$@"; }
# get <path>: the phone's HTTP request to the camera.
get() { phone curl -sS --fail --max-time 60 "http://10.5.5.9$1"; }

# csi_hex <key>: the value of a CSI key read through the network manager, in
# hexadecimal (its answer is the key, four bytes of length and the value);
# csi <key>: its first byte as a number.
csi_hex() {
  camera "$mqtool" request --via /to_qvnet CAT=18 CMD=ci "ARG=hex:$(printf %02x "$1")" CONTEXT=hex:0001 \
    SRC=/to_me DST=/to_qvnet | sed -n 's/.*RSPARG=hex:.\{12\}\([0-9a-f]*\).*/\1/p'
}
csi() {
  local v
  v=$(csi_hex "$1")
  [ -n "$v" ] && echo $((16#${v:0:2}))
}
