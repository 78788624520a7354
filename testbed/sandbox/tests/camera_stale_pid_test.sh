#!/bin/bash
# ./camera up, down, phone and exec act on the pid in .camera/sandbox.pid
# only while it is this checkout's camera sandbox. After a reboot or a
# sandbox that was killed the number may be another process's: then the
# camera is down, the stale file is removed, and that process and its
# children are left alone; a start on its way to the holder of the
# namespaces keeps the file. The checkout is a copy of the camera script
# with a stand-in sandbox that writes its pid file and becomes setpriv and
# then the holder of the namespaces as qvsandbox does (unshare running
# sandbox-init with the command), and a system-up that says it is up and,
# detached, stays until it is stopped. cmake and dpkg-query are stand-ins
# that find everything built and installed.
#
#   camera_stale_pid_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_stale_pid.XXXXXX)
decoys=()
cleanup() {
  local pid
  for pid in "${decoys[@]}"; do
    pkill -P "$pid"
    kill "$pid" 2>/dev/null
  done
  # A start in the background ends with its sandbox.
  wait
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "camera_stale_pid_test: $*" >&2; exit 1; }

checkout=$work/checkout
sandbox=$checkout/testbed/sandbox
pidfile=$checkout/.camera/sandbox.pid
mkdir -p "$sandbox" "$checkout/.camera" "$work/bin"
cp "$source_dir/camera" "$checkout/camera"
# How a start waits for its sandbox, as the checkout has it.
cp "$source_dir/testbed/sandbox/wait-child" "$sandbox/wait-child"
cat >"$sandbox/qvsandbox" <<'SANDBOX'
#!/bin/bash
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
while [ "$1" != -- ]; do
  [ "$1" = --pidfile ] && echo $$ >"$2"
  shift
done
shift
# It becomes setpriv, which becomes unshare, as qvsandbox does: setpriv is
# bash by that name with setpriv's arguments, which first waits while the
# FIFO "hold" beside it exists until the test writes to it.
HOLD=$here/hold exec -a setpriv bash -c '[ ! -p "$HOLD" ] || read -r _ <"$HOLD"; shift 4; exec "$@"' \
  --reuid 1 --regid 1 --clear-groups unshare --fork "$here/sandbox-init" "$@"
SANDBOX
printf '#!/bin/bash\nexec "$@"\n' >"$sandbox/sandbox-init"
cat >"$sandbox/system-up" <<'UP'
#!/bin/bash
[ "$1" = --targets ] && { echo qvNet; exit 0; }
echo "camera is up"
echo "./camera down stops the camera."
[ "${1:-}" = --detached ] || exit 0
sleep 300 &
trap 'kill $!; exit 0' TERM
wait
UP
printf '#!/bin/sh\nexit 0\n' >"$sandbox/make-card"
chmod 0755 "$sandbox"/*
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
printf '#!/bin/sh\nfor a in "$@"; do case $a in -*) ;; *) echo "ii  $a" ;; esac; done\n' >"$work/bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get ran: $*" >&2\nexit 1\n' >"$work/bin/apt-get"
chmod 0755 "$work/bin"/*

camera() { (cd "$checkout" && PATH="$work/bin:$PATH" timeout 60 ./camera "$@"); }
# runs <pid>: the process exists and has not ended.
runs() { [ -e "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }

# The decoys: a process with children that has nothing to do with the
# camera, and a sandbox of this checkout that runs a test, not the camera.
bash -c 'sleep 300 & sleep 300 & wait' &
decoys+=($!)
unshare --fork "$sandbox/sandbox-init" sleep 300 &
decoys+=($!)
for decoy in "${decoys[@]}"; do
  for _ in $(seq 100); do [ "$(pgrep -c -P "$decoy")" -gt 0 ] && break; sleep 0.05; done
  children=$(pgrep -P "$decoy" | sort)
  [ -n "$children" ] || fail "the decoy $decoy has no children"
  for step in phone exec down up; do
    echo "$decoy" >"$pidfile"
    case $step in
      phone) out=$(camera phone true 2>&1) ;;
      exec) out=$(camera exec true 2>&1) ;;
      down) out=$(camera down 2>&1) ;;
      up) out=$(camera up 2>&1) ;;
    esac
    rc=$?
    holder=$(tr "\0" " " <"/proc/$decoy/cmdline" 2>/dev/null)
    what="./camera $step with the pid of $holder in the pid file (exit $rc): $out"
    case $step in
      phone | exec)
        [ $rc != 0 ] && grep -q "camera: not up (run ./camera up)" <<<"$out" || fail "not \"not up\": $what" ;;
      down) [ $rc = 0 ] && grep -q "camera: not running" <<<"$out" || fail "not \"not running\": $what" ;;
      up)
        grep -q "already up" <<<"$out" && fail "$what"
        [ $rc = 0 ] && grep -q "camera is up" <<<"$out" || fail "the camera did not start: $what" ;;
    esac
    [ ! -e "$pidfile" ] || fail "the stale pid file is still there: $what"
    runs "$decoy" || fail "the decoy ended: $what"
    [ "$(pgrep -P "$decoy" | sort)" = "$children" ] || fail "the decoy lost children ($children): $what"
  done
done

# This checkout's camera is recognised, up and then stopped.
out=$(camera up --detach 2>&1) || fail "./camera up --detach failed: $out"
pid=$(cat "$pidfile" 2>/dev/null)
[ -n "$pid" ] && runs "$pid" || fail "no running camera in the pid file ($pid): $out"
out=$(camera up 2>&1)
[ $? = 1 ] && grep -q "camera: already up" <<<"$out" || fail "a second ./camera up did not say \"already up\": $out"
out=$(camera down 2>&1)
grep -q "camera: down" <<<"$out" || fail "./camera down did not stop the camera: $out"
! runs "$pid" || fail "the camera's sandbox still runs after ./camera down: $out"
[ ! -e "$pidfile" ] || fail "./camera down left the pid file: $out"

# A zombie's command line reads empty, as any process's does for a moment
# inside an exec, but it runs no program: it is no camera, and the pid file
# that names it is stale.
python3 -c 'import os, sys, time
child = os.fork()
if child == 0:
    os._exit(0)
open(sys.argv[1], "w").write(str(child))
time.sleep(300)' "$work/zombie" &
decoys+=($!)
for _ in $(seq 200); do
  zombie=$(cat "$work/zombie" 2>/dev/null)
  [ -n "$zombie" ] && grep -q '^State:.*Z' "/proc/$zombie/status" 2>/dev/null && break
  sleep 0.05
done
grep -q '^State:.*Z' "/proc/$zombie/status" 2>/dev/null || fail "no zombie ($zombie)"
echo "$zombie" >"$pidfile"
out=$(camera down 2>&1)
[ $? = 0 ] && grep -q "camera: not running" <<<"$out" || fail "not \"not running\" with a zombie's pid: $out"
[ ! -e "$pidfile" ] || fail "the pid file of a zombie is still there: $out"

# A process that has gone: its files cannot be read, which the commands
# take as a camera that is down and say no more than that.
gone=$(bash -c 'echo $$')
for step in down phone; do
  echo "$gone" >"$pidfile"
  case $step in
    down) out=$(camera down 2>&1); says="camera: not running" ;;
    phone) out=$(camera phone true 2>&1); says="camera: not up (run ./camera up)" ;;
  esac
  [ "$out" = "$says" ] || fail "./camera $step with the pid of a process that has gone said more than \"$says\": $out"
  [ ! -e "$pidfile" ] || fail "the pid file of a process that has gone is still there: $out"
done

# A start caught between qvsandbox's exec of setpriv and setpriv's of
# unshare, with its pid in the file: ./camera phone, exec and up from a
# second shell leave the file, so the camera, once up, is still this
# checkout's and ./camera down stops it.
mkfifo "$sandbox/hold"
(camera up --detach >"$work/up.out" 2>&1; echo $? >"$work/up.rc") &
starter=$!
held=
for _ in $(seq 600); do
  pid=$(cat "$pidfile" 2>/dev/null)
  if [ -n "$pid" ] && [ "$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | head -n 1)" = setpriv ]; then
    held=$pid
    break
  fi
  sleep 0.1
done
[ -n "$held" ] || fail "the start did not reach setpriv: $(cat "$work/up.out")"
decoys+=("$held")
for step in phone exec up; do
  case $step in
    phone | exec) out=$(camera $step true 2>&1) ;;
    up) out=$(camera up 2>&1) ;;
  esac
  rc=$?
  what="./camera $step while the start was in setpriv (exit $rc): $out"
  [ "$(cat "$pidfile" 2>/dev/null)" = "$held" ] || fail "the start's pid file is gone: $what"
  runs "$held" || fail "the start ended: $what"
  [ $step != up ] || { [ $rc = 1 ] && grep -q "camera: already up" <<<"$out"; } || fail "not \"already up\": $what"
done
: >"$sandbox/hold"
rm -f "$sandbox/hold"
wait "$starter"
[ "$(cat "$work/up.rc")" = 0 ] && grep -q "camera is up" "$work/up.out" ||
  fail "the start did not come up once released: $(cat "$work/up.out")"
out=$(camera down 2>&1)
grep -q "camera: down" <<<"$out" || fail "./camera down did not stop the camera once up: $out"
! runs "$held" || fail "the camera's sandbox still runs after ./camera down: $out"
echo "camera_stale_pid_test: passed"
