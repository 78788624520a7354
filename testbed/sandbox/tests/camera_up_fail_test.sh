#!/bin/bash
# A detached "./camera up" that fails says why on standard error, as the
# foreground start does: the program that stopped and the end of its log;
# typed in a terminal, it shows nothing of the nohup it runs under.
# The checkout is a copy of the camera script, the sandbox, cloudsim and the
# installed files (copies, for a checkout under the host's /tmp is out of
# the sandbox's reach but for the folders it binds back), with a build whose
# network manager cannot start; cmake and dpkg-query are stand-ins that
# find everything built and installed, and apt-get one that fails. Then
# with programs that cannot run, which the start names before it makes the
# sandbox.
#
#   camera_up_fail_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_up_fail.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
fail() { echo "camera_up_fail_test: $*" >&2; exit 1; }

checkout=$work/checkout
mkdir -p "$checkout/testbed" "$work/bin"
cp "$source_dir/camera" "$checkout/camera"
cp -a "$source_dir/testbed/sandbox" "$source_dir/testbed/cloudsim" "$checkout/testbed/"
cp -a "$source_dir/data" "$checkout/"
for path in qvNet/qvNet qvAth/qvAth fernwick/fernwick qvBtMan/qvBtMan testbed/camsim/camsim \
            qvControlD/qvControlD qvPlatform/qvPlatform yvoDaemon/yvoDaemon qvBleSdkD/qvBleSdkD \
            qvHTTPServer/qvHTTPServer; do
  mkdir -p "$checkout/build/$(dirname "$path")"
  printf '#!/bin/sh\necho "cannot start: no mailbox at %s"\nexit 3\n' "$path" >"$checkout/build/$path"
  chmod 0755 "$checkout/build/$path"
done
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
# Every package asked for is installed (the script asks for all at once).
printf '#!/bin/sh\nfor a in "$@"; do case $a in -*) ;; *) echo "ii  $a" ;; esac; done\n' >"$work/bin/dpkg-query"
# Nothing is installed from a test.
printf '#!/bin/sh\necho "apt-get ran: $*" >&2\nexit 1\n' >"$work/bin/apt-get"
chmod 0755 "$work/bin/cmake" "$work/bin/dpkg-query" "$work/bin/apt-get"

# Typed in a terminal: its standard input is one (nohup said "ignoring
# input" there).
on_terminal() {
  python3 -c 'import os, subprocess, sys
terminal, tty = os.openpty()
sys.exit(subprocess.run(sys.argv[1:], stdin=tty).returncode)' "$@"
}
(cd "$checkout" && PATH="$work/bin:$PATH" QV_UP_WAIT_SECONDS=20 on_terminal ./camera up --detach) \
  >"$work/stdout" 2>"$work/stderr"
rc=$?
what="standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
[ $rc != 0 ] || fail "./camera up --detach exited 0 with a network manager that cannot start: $what"
grep -q "camera: installing" "$work/stderr" && fail "./camera up --detach took installed packages for missing: $what"
grep -q "camera is up" "$work/stdout" && fail "./camera up --detach said it was up: $what"
grep -q "the start failed" "$work/stderr" || fail "no \"the start failed\" on standard error: $what"
grep -q "qvNet exited with status 3 while starting" "$work/stderr" ||
  fail "standard error does not name the program that stopped: $what"
grep -q "cannot start: no mailbox at qvNet/qvNet" "$work/stderr" ||
  fail "standard error does not show the end of the program's log: $what"
[ ! -e "$checkout/.camera/sandbox.pid" ] || fail "the failed start left its pid file: $what"
grep -q "nohup" "$work/stdout" "$work/stderr" && fail "a start typed in a terminal shows what nohup says: $what"

# A network manager that is not executable and a Wi-Fi manager that is a
# folder (the build makes neither again) are named before the sandbox is
# made, which took 21 s on a loaded machine: here the checkout's sandbox
# notes that it ran. In the foreground and detached alike.
chmod 0644 "$checkout/build/qvNet/qvNet"
rm "$checkout/build/qvAth/qvAth"
mkdir "$checkout/build/qvAth/qvAth"
printf '#!/bin/sh\necho "qvsandbox ran" >>"%s"\nexit 1\n' "$work/sandbox-ran" >"$checkout/testbed/sandbox/qvsandbox"
for detach in "" --detach; do
  rm -f "$work/sandbox-ran"
  # shellcheck disable=SC2086
  (cd "$checkout" && PATH="$work/bin:$PATH" QV_UP_WAIT_SECONDS=20 ./camera up $detach) >"$work/stdout" 2>"$work/stderr"
  rc=$?
  what="./camera up $detach: standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
  [ $rc != 0 ] || fail "exited 0 with programs that cannot run: $what"
  [ ! -e "$work/sandbox-ran" ] || fail "the sandbox was made before the programs were checked: $what"
  for says in "camera: $checkout/build/qvNet/qvNet is not executable (mode -rw-r--r--)" \
              "$checkout/build/qvAth/qvAth is a directory, not a program" "camera: the start failed"; do
    grep -qF -- "$says" "$work/stderr" || fail "standard error does not say \"$says\": $what"
  done
  [ ! -e "$checkout/.camera/sandbox.pid" ] || fail "the failed start left its pid file: $what"
done
# A Ctrl-C (SIGINT to the start's process group, as a terminal sends it)
# during a start is an interrupt, not a failure: "the start was
# interrupted", exit 130, no program's log and no "the start failed", no
# pid file and no process of the sandbox left. While the start builds (cmake
# is a stand-in that notes the build and waits), and while the sandbox
# starts its programs: a network manager that stops on SIGINT, as the
# daemons that handle it do, and never opens its inbox. In the foreground
# and detached. A Ctrl-C once the camera is up stops it as before: exit 0,
# nothing said of an interrupt or a failure, nothing left (a system-up
# that says it is up as the real one does, and stays until stopped). Each
# case: the name, what the start reached when the interrupt is sent (a file
# that then exists, a line in it), the arguments of ./camera up, and the
# exit code.
rm -f "$checkout/testbed/sandbox/qvsandbox"
cp "$source_dir/testbed/sandbox/qvsandbox" "$checkout/testbed/sandbox/qvsandbox"
rm -rf "$checkout/build/qvNet/qvNet" "$checkout/build/qvAth/qvAth"
for path in qvNet/qvNet qvAth/qvAth; do
  printf '#!/bin/sh\necho "cannot start: no mailbox at %s"\nexit 3\n' "$path" >"$checkout/build/$path"
  chmod 0755 "$checkout/build/$path"
done
cat >"$checkout/build/qvNet/qvNet.interruptible" <<'NET'
#!/usr/bin/python3
import signal, sys, time
signal.signal(signal.SIGINT, lambda *_: sys.exit(3))
for n in range(30):
    print("qvNet start line %d" % n)
print("qvNet waits", flush=True)
while True:
    time.sleep(3600)
NET
chmod 0755 "$checkout/build/qvNet/qvNet.interruptible"
cat >"$work/bin/cmake.slow" <<CMAKE
#!/bin/sh
[ "\$1" = --build ] || exit 0
echo building >"$work/building"
exec sleep 300
CMAKE
chmod 0755 "$work/bin/cmake.slow"
# interrupt <file> <line> <args...>: runs ./camera up <args> in a process
# group of its own, sends SIGINT to the group once <file> holds <line>, and
# exits with the start's exit code (124 when the file never held the line,
# 125 when the start ended before).
interrupt() {
  python3 - "$@" <<'PY'
import os, signal, subprocess, sys, time
marker, line, args = sys.argv[1], sys.argv[2], sys.argv[3:]
start = subprocess.Popen(["./camera", "up"] + args, start_new_session=True)
deadline = time.monotonic() + 240
def reached():
    try:
        with open(marker) as f:
            return line in f.read()
    except OSError:
        return False
while not reached():
    if start.poll() is not None:
        sys.exit(125)
    if time.monotonic() > deadline:
        os.killpg(start.pid, signal.SIGKILL)
        sys.exit(124)
    time.sleep(0.1)
os.killpg(start.pid, signal.SIGINT)
try:
    rc = start.wait(timeout=240)
except subprocess.TimeoutExpired:
    os.killpg(start.pid, signal.SIGKILL)
    sys.exit(124)
sys.exit(128 - rc if rc < 0 else rc)
PY
}
interrupt_cases=(
  "while it builds|$work/building|building||130"
  "while the sandbox starts, in the foreground|$checkout/.camera/logs/qvNet.log|qvNet waits||130"
  "while the sandbox starts, detached|$checkout/.camera/logs/qvNet.log|qvNet waits|--detach|130"
  "once the camera is up, in the foreground|$work/stdout|Ctrl-C stops the camera.||0"
)
cp "$checkout/build/qvNet/qvNet.interruptible" "$checkout/build/qvNet/qvNet"
for entry in "${interrupt_cases[@]}"; do
  IFS='|' read -r name marker line args want <<<"$entry"
  if [ "$want" = 0 ]; then
    cat >"$checkout/testbed/sandbox/system-up" <<'UP'
#!/bin/bash
case ${1:-} in --targets) echo qvNet; exit 0 ;; --check) exit 0 ;; esac
# Stopped from the moment it says it is up.
trap 'kill $waiter; exit 0' TERM
sleep 3600 &
waiter=$!
echo "camera: the phone reaches http://10.5.5.9/qv/qvControl/status" | tee -a "$QV_SANDBOX_KEEP_LOG/system-up.log"
echo "camera is up: access point ap0 10.5.5.9, phone 10.5.5.100"
echo "Ctrl-C stops the camera."
wait
UP
  fi
  rm -f "$work/building"
  rm -rf "$checkout/.camera/logs"
  if [ "$marker" = "$work/building" ]; then
    cp "$work/bin/cmake.slow" "$work/bin/cmake"
  else
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
  fi
  # shellcheck disable=SC2086
  (cd "$checkout" && PATH="$work/bin:$PATH" QV_UP_WAIT_SECONDS=200 interrupt "$marker" "$line" $args) \
    >"$work/stdout" 2>"$work/stderr"
  rc=$?
  what="$name: standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
  [ $rc = "$want" ] || fail "exited $rc, not $want: $what"
  if [ "$want" = 130 ]; then
    grep -qx "camera: the start was interrupted.*" "$work/stderr" || fail "no \"the start was interrupted\": $what"
  else
    grep -q "camera is up" "$work/stdout" || fail "the camera was not up: $what"
    grep -q "interrupted" "$work/stderr" && fail "a stop of a camera that was up was taken for an interrupted start: $what"
  fi
  grep -q "the start failed" "$work/stderr" && fail "an interrupt was taken for a failure: $what"
  grep -q "qvNet start line" "$work/stdout" "$work/stderr" && fail "a program's log was shown: $what"
  [ ! -e "$checkout/.camera/sandbox.pid" ] || fail "the interrupted start left its pid file: $what"
  # The sandbox's processes end with its namespaces.
  for _ in $(seq 300); do pgrep -f -- "$checkout/" >/dev/null || break; sleep 0.1; done
  left=$(pgrep -a -f -- "$checkout/")
  [ -z "$left" ] || fail "the interrupted start left processes: $left
$what"
done
echo "camera_up_fail_test: passed"
