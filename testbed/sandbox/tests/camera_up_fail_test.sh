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
# A case that fails may leave a sandbox running (a detached camera, one
# whose start was not stopped): it ends with the test.
trap 'pkill -KILL -f -- "$work/checkout/"; rm -rf "$work"' EXIT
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
# that says it is up as the real one does, and stays until stopped).
# A closed terminal (SIGHUP) and a stopped job (SIGTERM, to the group as
# kill %1 sends it, or to the script alone) stop it all the same, with the
# signal named and the status a shell gives it (129, 143), a camera that
# was up too. A terminal that really closes: ./camera up leads a session
# whose controlling terminal is a pty, which holds its output, and the
# pty's other side is closed, so the kernel hangs it up (its writes fail
# from then on, and what it says cannot be read). Standard error a pipe
# whose reader has ended, as tee ends with its terminal in ./camera up 2>&1
# | tee: its writes raise SIGPIPE.
# Each case: the name, what the start reached when the signal is sent (a
# file that then exists, a line in it), the signal, where it goes (the
# group, the script alone, the terminal that closes, the group once the
# pipe's reader ended), the arguments of ./camera up, the exit code, and
# the line said on standard error ("" for none, "-" where it cannot be
# read).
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
# A build that notes that it builds, runs a step of 30 s (a process named
# build-step) and then notes that it was built.
cat >"$work/bin/cmake.slow" <<CMAKE
#!/bin/bash
[ "\$1" = --build ] || exit 0
echo building >"$work/building"
(exec -a "$work/bin/build-step" sleep 30) && echo built >"$work/built"
CMAKE
chmod 0755 "$work/bin/cmake.slow"
# A system-up that says it is up as the real one does, and stays until
# stopped, from the moment it says so; asked with SIGUSR1, it notes in its
# log that it still runs. Its stop takes SLOW_STOP seconds (0 unless set)
# and is noted there too, its beginning and its end. Before it is up it
# says what it waits for, a line every 0.1 s for SLOW_UP seconds (0 unless
# set), as the real one does while its programs start.
cat >"$work/system-up.up" <<'UP'
#!/bin/bash
case ${1:-} in --targets) echo qvNet; exit 0 ;; --check) exit 0 ;; esac
trap 'echo "camera: stopping" >>"$QV_SANDBOX_KEEP_LOG/system-up.log"; kill $waiter
      sleep "${SLOW_STOP:-0}"; echo "camera: stopped" >>"$QV_SANDBOX_KEEP_LOG/system-up.log"; exit 0' TERM
trap 'echo "camera: still running" >>"$QV_SANDBOX_KEEP_LOG/system-up.log"' USR1
sleep 3600 &
waiter=$!
for ((n = 0; n < ${SLOW_UP:-0} * 10; n++)); do
  echo "camera: waiting for the programs ($n)"
  sleep 0.1
done
echo "camera: the phone reaches http://10.5.5.9/qv/qvControl/status" | tee -a "$QV_SANDBOX_KEEP_LOG/system-up.log"
echo "camera is up: access point ap0 10.5.5.9, phone 10.5.5.100"
if [ "${1:-}" = --detached ]; then
  echo "./camera down stops the camera."
else
  echo "Ctrl-C stops the camera."
fi
while kill -0 $waiter 2>/dev/null; do wait $waiter; done
UP
chmod 0755 "$work/system-up.up"
# interrupt <file> <line> <signal> <to> <args...>: runs ./camera up <args>
# in a session of its own, and once <file> holds <line> sends <signal> to
# its process group ("group") or to the script alone ("script"), or closes
# the pty that is its controlling terminal, standard output and standard
# error ("terminal": the kernel sends SIGHUP), or closes the pipe that is
# its standard error and sends <signal> to the group ("pipe"), or runs
# ./camera down ("down": what it said on standard output, each line after
# "./camera down: ", and "DOWN-FAULT: " with what still ran when it
# returned), or runs ./camera down in a session of its own and sends it
# <signal> the moment its first process appears, to its group as a Ctrl-C
# ("down-group@fork") or to it alone ("down-script@fork"). "@fork" after
# "script" or "group": the signal goes the moment the start's next process
# appears once it wrote <line> on standard error, which is then a pipe read
# as it comes (<file> is not read). What the start wrote there before is
# copied to standard output (the terminal) or standard error (the pipe,
# the start's standard error read for "@fork"). <signal> "A+B": A, then B
# to the script alone, 0.2 s later and every 20 ms from then on until it
# has ended (while its stop runs, and once the sandbox has ended while the
# stop ends). "A,A" or "A,A,A": A, then A again a millisecond after the
# one before, each where the first one goes. "down-look" (<file>, <line>
# and <signal> unused): ./camera down runs first, and the start begins once it looks at the camera's lock (a
# look that takes the lock notes so in $work/looked) or has ended. When the
# start ended, "UP-FAULT: " with each process it started that still ran
# (but after "down-look", whose camera runs on). Exits with the start's exit
# code (124 when the file never held the line, 125 when the start ended
# before, 126 when a signal killed it).
interrupt() {
  python3 - "$@" <<'PY'
import ctypes, fcntl, os, select, signal, subprocess, sys, termios, time
marker, line, name, to, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5:]
# A process of the start that runs on once it ended becomes a child of this
# one (a subreaper), which finds it at once among its children.
ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
# A Ctrl-C reaches the start also when this test runs as a background job
# of a script, which ignores SIGINT (and so would the start: a shell cannot
# trap a signal ignored when it started).
signal.signal(signal.SIGINT, signal.SIG_DFL)
command = ["./camera", "up"] + args
here = os.getcwd() + "/"
lock = here + ".camera/camera.lock"
fork = to.endswith("@fork") and not to.startswith("down")
to = to.replace("@fork", "") if fork else to
name, _, second = name.partition("+")
name, *more = name.split(",")
reader = None
def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/children" % (pid, task)) as f:
            found += [int(child) for child in f.read().split()]
    return found
def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""
def state(pid):
    """The process's name and state ("" once it has gone)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            name, rest = f.read().split(" (", 1)[1].rsplit(")", 1)
            return "%s, state %s" % (name, rest.split()[0])
    except (OSError, IndexError):
        return ""
def left():
    """The processes of the checkout or of a start that run, but this one."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command_line = f.read().replace(b"\0", b" ").decode(errors="replace")
            fds = os.listdir("/proc/%s/fd" % entry)
        except OSError:
            continue
        holds = False
        for fd in fds:
            try:
                holds = holds or os.readlink("/proc/%s/fd/%s" % (entry, fd)) == lock
            except OSError:
                pass
        if here in command_line or holds:
            found.append("%s %s" % (entry, command_line))
    return found
def first_child(pid):
    """Waits without a pause until the process has a child; False when it ended first."""
    while True:
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                if f.read().split():
                    return True
        except OSError:
            return False
if to == "down-look":
    looked = os.path.dirname(here.rstrip("/")) + "/looked"
    down = subprocess.Popen(["./camera", "down"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    while not os.path.exists(looked) and down.poll() is None:
        time.sleep(0.01)
    start = subprocess.Popen(command, start_new_session=True)
    said, _ = down.communicate()
    for said in said.decode(errors="replace").splitlines():
        print("./camera down: " + said)
    print("./camera down exited %d" % down.returncode)
    sys.stdout.flush()
    try:
        sys.exit(start.wait(timeout=240))
    except subprocess.TimeoutExpired:
        os.killpg(start.pid, signal.SIGKILL)
        sys.exit(124)
elif to == "terminal":
    reader, tty = os.openpty()
    start = subprocess.Popen(command, stdin=tty, stdout=tty, stderr=tty, start_new_session=True,
                             preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    os.close(tty)
    copy_to = sys.stdout.buffer
elif to == "pipe" or fork:
    reader, writer = os.pipe()
    start = subprocess.Popen(command, stderr=writer, start_new_session=True)
    os.close(writer)
    copy_to = sys.stderr.buffer
else:
    start = subprocess.Popen(command, start_new_session=True)
if reader is not None:
    os.set_blocking(reader, False)
said = b""
def copy():
    global said
    if reader is None:
        return
    try:
        while True:
            data = os.read(reader, 65536)
            if not data:
                return
            said += data
            copy_to.write(data)
            copy_to.flush()
    except OSError:
        # Nothing more for now, or the terminal's last holder closed it.
        pass
deadline = time.monotonic() + 240
def reached():
    if fork:
        return line.encode() in said
    try:
        with open(marker) as f:
            return line in f.read()
    except OSError:
        return False
while True:
    copy()
    if reached():
        break
    if start.poll() is not None:
        sys.exit(125)
    if time.monotonic() > deadline:
        os.killpg(start.pid, signal.SIGKILL)
        sys.exit(124)
    if fork:
        # Woken by what the start writes (no polling, which on a loaded
        # machine starved the start).
        select.select([reader], [], [], 0.1)
    else:
        time.sleep(0.1)
# The start's children: the first one once the line is there is the
# sandbox (the start forks nothing else after its line "starting the
# sandbox"), looked for without a pause: the fork follows the line within
# a millisecond or so.
while fork:
    try:
        with open("/proc/%d/task/%d/children" % (start.pid, start.pid)) as f:
            if f.read().split():
                break
    except OSError:
        pass
    if start.poll() is not None:
        sys.exit(125)
if to.startswith("down"):
    down = subprocess.Popen(["./camera", "down"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True)
    if to != "down" and first_child(down.pid):
        if to.startswith("down-group"):
            os.killpg(down.pid, getattr(signal, "SIG" + name))
        else:
            os.kill(down.pid, getattr(signal, "SIG" + name))
    said, _ = down.communicate()
    faults = []
    if start.poll() is None:
        faults.append("the start still ran")
    faults += left()
    for said in said.decode(errors="replace").splitlines():
        print("./camera down: " + said)
    print("./camera down exited %d" % down.returncode)
    for fault in faults:
        print("DOWN-FAULT: " + fault)
    sys.stdout.flush()
    # A start that ./camera down left running ends here, not after the
    # wait below.
    if start.poll() is None:
        os.killpg(start.pid, signal.SIGTERM)
    name = "TERM"
sig = getattr(signal, "SIG" + name)
if reader is not None and not fork:
    copy()
    os.close(reader)
for n, then in enumerate([name] + more):
    if n:
        time.sleep(0.001)
    sig = getattr(signal, "SIG" + then)
    try:
        if to == "script":
            os.kill(start.pid, sig)
        elif to not in ("terminal",) and not to.startswith("down"):
            os.killpg(start.pid, sig)
    except OSError:
        pass
if second:
    # To the script alone, 0.2 s after the first and then every 20 ms until
    # it has ended: during its stop and once the sandbox has ended too.
    time.sleep(0.2)
    while start.poll() is None:
        try:
            os.kill(start.pid, getattr(signal, "SIG" + second))
        except OSError:
            pass
        time.sleep(0.02)
if fork:
    # What it writes after the signal, until it ends (for at most 240 s).
    while start.poll() is None and time.monotonic() < deadline + 240:
        select.select([reader], [], [], 0.1)
        copy()
    copy()
try:
    rc = start.wait(timeout=240)
except subprocess.TimeoutExpired:
    os.killpg(start.pid, signal.SIGKILL)
    sys.exit(124)
for child in children(os.getpid()):
    if state(child) and not state(child).endswith("state Z"):
        print("UP-FAULT: %d (%s) %s" % (child, state(child), command_line(child)))
sys.stdout.flush()
if rc < 0:
    print("./camera up was killed by %s" % signal.Signals(-rc).name, file=sys.stderr)
    sys.exit(126)
sys.exit(rc)
PY
}
net=$checkout/.camera/logs/qvNet.log
up="Ctrl-C stops the camera."
stopped="camera: the start was interrupted"
by_down="camera: the start was stopped by ./camera down"
pidfile=$checkout/.camera/sandbox.pid
# nothing_left <what>: once the command that stopped the camera or its
# start has returned, nothing of it runs (a process of the checkout, its
# path in its command line, or one that holds the camera's lock, as each
# process of a start does) and its pid file is gone. Each row of the table
# and each case after it ends so.
nothing_left() {
  local left
  left=$({ pgrep -f -- "$checkout/"
           find /proc/[0-9]*/fd -maxdepth 1 -lname "$checkout/.camera/camera.lock" 2>/dev/null | cut -d/ -f3; } |
         sort -un | while read -r pid; do ps -o pid=,args= -p "$pid"; done)
  [ -z "$left" ] || fail "processes of the camera ran once it had returned: $left
$1"
  [ ! -e "$pidfile" ] || fail "the pid file was left: $1"
}
# down_ended <exit code> <what it wrote> <what>: ./camera down, which has
# just returned, exited 0 having written that alone, and nothing is left.
down_ended() {
  [ "$1" = 0 ] && [ "$(cat "$work/down")" = "$2" ] || fail "./camera down did not say \"$2\" and exit 0: $3"
  nothing_left "$3"
}
# A flock that holds a lock it takes to run a command (a look whether the
# lock is free, as flock -n FILE true) for 2 s, and notes in $work/looked
# that it did: a look that takes the lock for an instant, made longer.
cat >"$work/flock.slow-look" <<FLOCK
#!/bin/bash
options=()
while [ \$# -gt 0 ] && [[ "\$1" == -* ]]; do options+=("\$1"); shift; done
if [ \$# -gt 1 ]; then
  file=\$1
  shift
  exec $(command -v flock) "\${options[@]}" "\$file" bash -c 'echo looked >"$work/looked"; sleep 2; exec "\$@"' flock "\$@"
fi
exec $(command -v flock) "\${options[@]}" "\$@"
FLOCK
chmod 0755 "$work/flock.slow-look"
# A pgrep that notes in $work/ignored the signals it was started with
# ignored (its status's mask), then runs the real one: the script's look at
# the sandbox while it stops it, after a stop signal and in ./camera down.
cat >"$work/bin/pgrep" <<PGREP
#!/bin/sh
sed -n 's/^SigIgn:[[:space:]]*//p' /proc/\$\$/status >>"$work/ignored"
exec $(command -v pgrep) "\$@"
PGREP
chmod 0755 "$work/bin/pgrep"
# pipe_default <what>: each pgrep noted since $work/ignored was emptied
# started with SIGPIPE's default.
pipe_default() {
  local mask
  while read -r mask; do
    (((16#$mask >> 12) & 1)) && fail "the script ran pgrep with SIGPIPE ignored (ignored: $mask): $1"
  done <"$work/ignored"
}
interrupt_cases=(
  "while it builds|$work/building|building|INT|group||130|$stopped"
  "while it builds|$work/building|building|HUP|group||129|$stopped by SIGHUP"
  "while it builds|$work/building|building|TERM|group||143|$stopped by SIGTERM"
  "while it builds|$work/building|building|HUP|script||129|$stopped by SIGHUP"
  "while it builds|$work/building|building|TERM|script||143|$stopped by SIGTERM"
  "while it builds|$work/building|building|-|down||143|$by_down"
  "as the sandbox is forked, in the foreground|-|camera: starting the sandbox|TERM|script@fork||143|$stopped by SIGTERM"
  "as the sandbox is forked, in the foreground|-|camera: starting the sandbox|INT|group@fork||130|$stopped"
  "once the sandbox wrote its pid file, in the foreground|$pidfile||-|down||143|$by_down"
  "once the sandbox wrote its pid file, detached|$pidfile||-|down|--detach|143|$by_down"
  "while the sandbox starts, in the foreground|$net|qvNet waits|INT|group||130|$stopped"
  "while the sandbox starts, in the foreground|$net|qvNet waits|HUP|group||129|$stopped by SIGHUP"
  "while the sandbox starts, in the foreground|$net|qvNet waits|TERM|group||143|$stopped by SIGTERM"
  "while the sandbox starts, in the foreground|$net|qvNet waits|TERM|script||143|$stopped by SIGTERM"
  "while the sandbox starts, in the foreground|$net|qvNet waits|HUP|terminal||129|-"
  "while the sandbox starts, in the foreground|$net|qvNet waits|HUP|pipe||129|-"
  "while the sandbox starts, detached|$net|qvNet waits|INT|group|--detach|130|$stopped"
  "while the sandbox starts, detached|$net|qvNet waits|HUP|group|--detach|129|$stopped by SIGHUP"
  "while the sandbox starts, detached|$net|qvNet waits|TERM|group|--detach|143|$stopped by SIGTERM"
  "while the sandbox starts, detached|$net|qvNet waits|TERM|script|--detach|143|$stopped by SIGTERM"
  "while the sandbox starts, detached|$net|qvNet waits|HUP|terminal|--detach|129|-"
  "once the camera is up, in the foreground|$work/stdout|$up|INT|group||0|"
  "once the camera is up, in the foreground|$work/stdout|$up|HUP|group||129|camera: stopped by SIGHUP"
  "once the camera is up, in the foreground|$work/stdout|$up|TERM|group||143|camera: stopped by SIGTERM"
  "once the camera is up, in the foreground|$work/stdout|$up|HUP|terminal||129|-"
  # Further signals while the start stops (a Ctrl-C, then TERMs) end
  # neither the stop nor the script before it has ended.
  "while the sandbox starts, in the foreground|$net|qvNet waits|INT+TERM|group||130|$stopped"
  "once the camera is up, in the foreground|$work/stdout|$up|INT+TERM|group||0|"
  "once the camera is up, in the foreground|$work/stdout|$up|TERM+TERM|script||143|camera: stopped by SIGTERM"
  # Two or three signals a millisecond apart: the second came while bash
  # ran the first one's handler, forked or waited.
  "while it builds|$work/building|building|TERM,TERM|script||143|$stopped by SIGTERM"
  "while it builds|$work/building|building|INT,INT,INT|group||130|$stopped"
  "as the sandbox is forked, in the foreground|-|camera: starting the sandbox|TERM,TERM,TERM|script@fork||143|$stopped by SIGTERM"
  "while the sandbox starts, in the foreground|$net|qvNet waits|INT,INT,INT|group||130|$stopped"
  "while the sandbox starts, detached|$net|qvNet waits|HUP,HUP|script|--detach|129|$stopped by SIGHUP"
  "once the camera is up, in the foreground|$work/stdout|$up|INT,INT|group||0|"
  "once the camera is up, in the foreground|$work/stdout|$up|TERM,TERM,TERM|script||143|camera: stopped by SIGTERM"
  # ./camera down, a Ctrl-C or a signal to it alone the moment it runs its
  # first command, goes on and stops the camera; a foreground camera that it
  # stops exits 0.
  "once the camera is up, in the foreground|$work/stdout|$up|INT|down-group@fork||0|camera: stopped by ./camera down"
  "once the camera is up, in the foreground|$work/stdout|$up|HUP|down-script@fork||0|camera: stopped by ./camera down"
  "once the camera is up, in the foreground|$work/stdout|$up|TERM|down-script@fork||0|camera: stopped by ./camera down"
  # A start while ./camera down looks at the lock (nothing runs) is not
  # kept off it: it comes up, and ./camera down below stops it.
  "beside a look of ./camera down, detached|-|$up|-|down-look|--detach|0|"
)
cp "$checkout/build/qvNet/qvNet.interruptible" "$checkout/build/qvNet/qvNet"
for entry in "${interrupt_cases[@]}"; do
  IFS='|' read -r name marker line signal to args want says <<<"$entry"
  if [ "$line" = "$up" ]; then
    cp "$work/system-up.up" "$checkout/testbed/sandbox/system-up"
  else
    cp "$source_dir/testbed/sandbox/system-up" "$checkout/testbed/sandbox/system-up"
  fi
  rm -f "$work/building" "$work/built" "$work/looked" "$work/bin/flock"
  : >"$work/ignored"
  [ "$to" != down-look ] || cp "$work/flock.slow-look" "$work/bin/flock"
  rm -rf "$checkout/.camera/logs"
  if [ "$marker" = "$work/building" ]; then
    cp "$work/bin/cmake.slow" "$work/bin/cmake"
  else
    printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
  fi
  # shellcheck disable=SC2086
  (cd "$checkout" && PATH="$work/bin:$PATH" QV_UP_WAIT_SECONDS=200 interrupt "$marker" "$line" "$signal" "$to" $args) \
    >"$work/stdout" 2>"$work/stderr"
  rc=$?
  what="$name, SIG$signal ($to): standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
  [ $rc = "$want" ] || fail "exited $rc, not $want: $what"
  # What the script writes is its own: no line of bash (a job killed by the
  # signal, a file read before it exists).
  grep -qE "^(Hangup|Terminated|Killed)\$|: line [0-9]+: " "$work/stdout" "$work/stderr" &&
    fail "bash wrote lines of its own: $what"
  # Nor of a command that wrote to a pipe whose reader had gone: the
  # commands the script runs, also after a stop signal and in ./camera
  # down, keep SIGPIPE's default and end quietly there. Ignored, it was
  # inherited by each, and a look at the sandbox that the stop cut short
  # said "sort: write error" or "seq: write error: Broken pipe".
  grep -qE "Broken pipe|write error" "$work/stdout" "$work/stderr" &&
    fail "a command said that it wrote to a closed pipe: $what"
  pipe_default "$what"
  if [ "$marker" = "$work/building" ]; then
    # The build stopped at once, as a whole, and did not run on to its end.
    left=$(pgrep -a -f -- "$work/bin/")
    [ -z "$left" ] || fail "the build still ran once the start had ended: $left
$what"
    [ ! -e "$work/built" ] || fail "the build ran on to its end: $what"
  fi
  if [ "$to" = down-look ]; then
    grep -qx "./camera down: camera: not running" "$work/stdout" && grep -qx "./camera down exited 0" "$work/stdout" ||
      fail "./camera down did not say \"camera: not running\": $what"
  elif [[ "$to" == down* ]]; then
    # ./camera down says "camera: down" once nothing of the camera runs,
    # the start included.
    grep -qx "./camera down: camera: down" "$work/stdout" && grep -qx "./camera down exited 0" "$work/stdout" ||
      fail "./camera down did not say \"camera: down\": $what"
    grep -q "^DOWN-FAULT" "$work/stdout" && fail "./camera down said \"camera: down\" too early: $what"
  fi
  # ./camera up ends once nothing of its start runs.
  grep -q "^UP-FAULT" "$work/stdout" && fail "./camera up ended while its start ran: $what"
  case $says in
    -) ;;
    "") grep -qE "interrupted|stopped by" "$work/stderr" && fail "a camera that was up said more than before: $what" ;;
    *) grep -qx -- "$says\( (logs in .*)\)\{0,1\}" "$work/stderr" || fail "no \"$says\" on standard error: $what" ;;
  esac
  if [ "$line" = "$up" ]; then
    grep -q "camera is up" "$work/stdout" || fail "the camera was not up: $what"
    grep -q "interrupted" "$work/stdout" "$work/stderr" &&
      fail "a stop of a camera that was up was taken for an interrupted start: $what"
  fi
  grep -q "the start failed" "$work/stdout" "$work/stderr" && fail "an interrupt was taken for a failure: $what"
  grep -q "qvNet start line" "$work/stdout" "$work/stderr" && fail "a program's log was shown: $what"
  if [ "$to" = down-look ]; then
    (cd "$checkout" && ./camera down) >"$work/down" 2>&1
    down_ended $? "camera: down" "$what"
  else
    nothing_left "$what"
  fi
done

# early <what> <value>: ./camera up --detach in a session of its own, and
# at once after it ("down": <value> s after the start, a few milliseconds)
# ./camera down, or ("INT", "HUP", "TERM": <value> s after the start has
# read the script and set its handlers, SigCgt showing SIGTERM caught) that
# signal to it; a <value> that is a path: once that file exists. "A+A": A,
# then A again every 2 ms until it has ended (while it looks at its files
# and stops its sandbox, each signal a new chance to come while bash
# expands a command substitution; a SIGINT that a SIGTERM follows within
# milliseconds may be taken after it, or not at all); "A++A": every
# millisecond (a key held down, faster than any terminal repeats it).
# "A,A" or "A,A,A": each a millisecond after the one before (the second
# came while bash ran the first one's handler, or forked). Prints the start's
# standard error, then "./camera down: " with each line of ./camera down,
# and exits with the start's exit code (126 when a signal killed it).
early() {
  python3 - "$@" <<'PY'
import os, signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_DFL)
what, value = sys.argv[1], sys.argv[2]
period = 0.001 if "++" in what else 0.002
what, _, then = what.replace("++", "+").partition("+")
what, *more = what.split(",")
def moment(since):
    """Waits <value> seconds, or until the file <value> exists."""
    if not value.startswith("/"):
        time.sleep(max(0.0, since + float(value) - time.monotonic()))
        return
    while not os.path.exists(value) and start.poll() is None:
        time.sleep(0.001)
start = subprocess.Popen(["./camera", "up", "--detach"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True)
said = b""
if what == "down":
    moment(time.monotonic())
    down = subprocess.run(["./camera", "down"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          start_new_session=True)
    said = down.stdout
else:
    while True:
        try:
            with open("/proc/%d/status" % start.pid) as f:
                caught = [line.split()[1] for line in f if line.startswith("SigCgt:")][0]
        except (OSError, IndexError):
            break
        if int(caught, 16) >> (signal.SIGTERM - 1) & 1:
            break
        time.sleep(0.001)
    moment(time.monotonic())
    try:
        os.kill(start.pid, getattr(signal, "SIG" + what))
    except OSError:
        pass
    for name in more:
        time.sleep(0.001)
        try:
            os.kill(start.pid, getattr(signal, "SIG" + name))
        except OSError:
            pass
    while then and start.poll() is None:
        time.sleep(period)
        try:
            os.kill(start.pid, getattr(signal, "SIG" + then))
        except OSError:
            pass
try:
    _, err = start.communicate(timeout=240)
except subprocess.TimeoutExpired:
    os.killpg(start.pid, signal.SIGKILL)
    sys.exit(124)
sys.stdout.write(err.decode(errors="replace"))
for line in said.decode(errors="replace").splitlines():
    print("./camera down: " + line)
sys.exit(126 if start.returncode < 0 else start.returncode)
PY
}
# ./camera down right after ./camera up --detach (0 to 20 ms) finds that
# start and stops it: it took the lock only once bash had read the script
# and set its handlers, and ./camera down before then said "camera: not
# running" while the start came up; it finds the start by its command line
# from the moment it runs the script. A stop signal to a start at a moment
# of its first second (spread over it) gives the start's own line and
# status, or, when it came up first, nothing of an interrupt; never a line
# of bash. A start whose first line takes a second (as on a loaded machine
# its first lines can: there a dirname that takes that long, the sixth
# field "slow-first") is found all the same. Then with a sandbox that takes
# <slow> seconds (the fifth field) to come up, which the start looks at every 0.2 s and shows as it comes,
# ./camera down and stop signals at moments spread over the whole start,
# each signal followed by more until the start has ended: a signal that
# came while bash expanded a command substitution ran no trap ("trap: line
# 2: unexpected EOF while looking for matching `)'", exit 2), and the start
# ran on.
cp "$work/system-up.up" "$checkout/testbed/sandbox/system-up"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
early_cases=(
  "down|0|143|$by_down" "down|0.005|143|$by_down" "down|0.02|143|$by_down"
  "down|0|143|$by_down|0|slow-first" "down|0.5|143|$by_down|0|slow-first"
  "INT|0|130|$stopped" "TERM|0.005|143|$stopped by SIGTERM" "HUP|0.02|129|$stopped by SIGHUP"
  "INT|0.3|130|$stopped" "TERM|0.7|143|$stopped by SIGTERM"
  "down|0.003|143|$by_down|2" "down|0.008|143|$by_down|2" "down|0.1|143|$by_down|2"
  "down|0.5|143|$by_down|2" "down|1.2|143|$by_down|2"
  "INT+INT|0|130|$stopped|2" "TERM+TERM|0.01|143|$stopped by SIGTERM|2" "HUP+HUP|0.03|129|$stopped by SIGHUP|2"
  "INT+INT|0.08|130|$stopped|2" "TERM+TERM|0.15|143|$stopped by SIGTERM|2" "HUP+HUP|0.25|129|$stopped by SIGHUP|2"
  "INT+INT|0.4|130|$stopped|2" "TERM+TERM|0.6|143|$stopped by SIGTERM|2" "HUP+HUP|0.9|129|$stopped by SIGHUP|2"
  "INT+INT|1.3|130|$stopped|2" "TERM+TERM|1.8|143|$stopped by SIGTERM|2"
  # Two or three signals a millisecond apart, and a stream of one every
  # millisecond: whatever bash does when the next one comes (runs the
  # handler of the one before, forks, waits), the start ends with its line
  # and the first one's status, and nothing of it runs on.
  "INT,INT|0|130|$stopped|2" "TERM,TERM,TERM|0.05|143|$stopped by SIGTERM|2"
  "HUP,HUP|0.3|129|$stopped by SIGHUP|2" "INT,INT,INT|0.8|130|$stopped|2"
  "TERM,TERM|1.4|143|$stopped by SIGTERM|2"
  "INT++INT|0.02|130|$stopped|2" "TERM++TERM|0.5|143|$stopped by SIGTERM|2" "HUP++HUP|1.1|129|$stopped by SIGHUP|2"
  # While it compares the arguments of the build tree's last configure
  # with its own (the tree is configured: cat, where it reads them, notes
  # that it does and takes a second): a signal while bash ran the first of
  # two command substitutions in one command always came in the second's
  # parse. A start that reads them otherwise comes up, and is stopped below.
  "down|$work/cat-runs|143|$by_down|0" "INT|$work/cat-runs|130|$stopped|0"
  "TERM|$work/cat-runs|143|$stopped by SIGTERM|0" "HUP|$work/cat-runs|129|$stopped by SIGHUP|0"
)
printf '#!/bin/bash\n[[ "$*" != */camera-configured ]] || { echo runs >"%s"; sleep 1; }\nexec %s "$@"\n' \
  "$work/cat-runs" "$(command -v cat)" >"$work/cat.slow"
chmod 0755 "$work/cat.slow"
# Slow for ./camera up alone (./camera down runs it too).
printf '#!/bin/bash\n[[ "$(tr "\\0" " " </proc/$PPID/cmdline)" != *" up "* ]] || sleep 1\nexec %s "$@"\n' \
  "$(command -v dirname)" >"$work/dirname.slow"
chmod 0755 "$work/dirname.slow"
for entry in "${early_cases[@]}"; do
  IFS='|' read -r how after want says slow first <<<"$entry"
  rm -rf "$checkout/.camera/logs"
  rm -f "$work/bin/cat" "$work/cat-runs" "$work/bin/dirname"
  [ -z "$first" ] || cp "$work/dirname.slow" "$work/bin/dirname"
  if [ "$after" = "$work/cat-runs" ]; then
    cp "$work/cat.slow" "$work/bin/cat"
    touch "$checkout/build/CMakeCache.txt" "$checkout/build/build.ninja"
  fi
  (cd "$checkout" && SLOW_UP=${slow:-0} PATH="$work/bin:$PATH" early "$how" "$after") >"$work/stdout" 2>&1
  rc=$?
  what="./camera up --detach${slow:+ (up after $slow s)}${first:+ ($first)}, $how at $after (exit $rc): $(cat "$work/stdout")"
  grep -qE "^(Hangup|Terminated|Killed)\$|: line [0-9]+: |unexpected EOF|Broken pipe|write error" "$work/stdout" &&
    fail "lines that are not the start's own: $what"
  if [ "$rc" = 0 ] && [[ "$after" == /* ]] && [ ! -e "$after" ]; then
    # It never ran that command: it came up, and ./camera down stopped it
    # (sent once it had) or stops it now.
    if [ "$how" = down ]; then
      grep -qx "./camera down: camera: down" "$work/stdout" || fail "./camera down did not say \"camera: down\": $what"
      nothing_left "$what"
    else
      (cd "$checkout" && ./camera down) >"$work/down" 2>&1
      down_ended $? "camera: down" "$what"
    fi
    continue
  fi
  if [ "$rc" = 0 ] && [ "$how" != down ]; then
    # Up before the signal came: nothing of an interrupt, and the camera runs
    # until ./camera down below.
    grep -qE "interrupted|stopped by" "$work/stdout" && fail "a start that came up said it was stopped: $what"
    (cd "$checkout" && ./camera down) >"$work/down" 2>&1
    down_ended $? "camera: down" "$what"
    continue
  fi
  [ "$rc" = "$want" ] || fail "exited $rc, not $want: $what"
  grep -v "^./camera down: " "$work/stdout" | tail -n 1 | grep -qx -- "$says\( (logs in .*)\)\{0,1\}" ||
    fail "the start's last line is not \"$says\": $what"
  if [ "$how" = down ]; then
    grep -qx "./camera down: camera: down" "$work/stdout" || fail "./camera down did not say \"camera: down\": $what"
  fi
  nothing_left "$what"
done
rm -f "$work/bin/cat" "$work/bin/dirname" "$checkout/build/CMakeCache.txt" "$checkout/build/build.ninja"

# A camera that ./camera up --detach started runs on once that returned,
# when the terminal it was typed in closes: a shell that leads the
# terminal's session runs ./camera up --detach, then the pty's other side
# is closed, which hangs the shell up, and every process left in the
# session is sent SIGHUP too (as a shell that passes its hang-up on to
# what it started does). The camera's system-up, asked with SIGUSR1, then
# still notes that it runs, and ./camera down stops the camera; nothing is
# left.
cp "$work/system-up.up" "$checkout/testbed/sandbox/system-up"
rm -rf "$checkout/.camera/logs"
(cd "$checkout" && PATH="$work/bin:$PATH" python3 - <<'PY'
import fcntl, os, select, signal, subprocess, sys, termios, time
reader, tty = os.openpty()
shell = subprocess.Popen(["bash", "-c", './camera up --detach; echo "./camera up --detach returned $?"; exec sleep 600'],
                         stdin=tty, stdout=tty, stderr=tty, start_new_session=True,
                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
os.close(tty)
said = b""
deadline = time.monotonic() + 240
while b"--detach returned" not in said or not said.endswith(b"\n"):
    if time.monotonic() > deadline:
        break
    if not select.select([reader], [], [], 1)[0]:
        continue
    try:
        said += os.read(reader, 65536)
    except OSError:
        break
sys.stdout.buffer.write(said)
sys.stdout.flush()
os.close(reader)
for entry in os.listdir("/proc"):
    try:
        if entry.isdigit() and os.getsid(int(entry)) == shell.pid:
            os.kill(int(entry), signal.SIGHUP)
    except OSError:
        pass
try:
    shell.wait(timeout=60)
except subprocess.TimeoutExpired:
    shell.kill()
PY
) >"$work/stdout" 2>"$work/stderr"
what="a detached camera, its terminal closed: standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
grep -q "^./camera up --detach returned 0" "$work/stdout" || fail "./camera up --detach did not return 0: $what"
grep -q "camera is up" "$work/stdout" || fail "the camera was not up: $what"
runs=$(pgrep -f -- "^/bin/bash $checkout/testbed/sandbox/system-up")
if [ -z "$runs" ] || ! kill -USR1 "$runs"; then
  fail "a closed terminal stopped a detached camera: $what"
fi
for _ in $(seq 600); do
  grep -q "camera: still running" "$checkout/.camera/logs/system-up.log" && break
  kill -0 "$runs" 2>/dev/null || break
  sleep 0.1
done
grep -q "camera: still running" "$checkout/.camera/logs/system-up.log" ||
  fail "a closed terminal stopped a detached camera: $what"
# A second ./camera up, started in another terminal that closes while it
# looks for its packages (a dpkg-query that notes it and waits), leaves the
# running camera's pid file, which ./camera down needs.
cp "$work/bin/dpkg-query" "$work/dpkg-query"
printf '#!/bin/sh\necho checking >"%s"\nexec sleep 300\n' "$work/checking" >"$work/bin/dpkg-query"
(cd "$checkout" && PATH="$work/bin:$PATH" interrupt "$work/checking" checking HUP group) >"$work/stdout" 2>"$work/stderr"
rc=$?
cp "$work/dpkg-query" "$work/bin/dpkg-query"
what="a second start beside a detached camera, its terminal closed: standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
[ $rc = 129 ] || fail "exited $rc, not 129: $what"
grep -qx "camera: the start was interrupted by SIGHUP" "$work/stderr" || fail "no \"the start was interrupted\": $what"
[ -e "$checkout/.camera/sandbox.pid" ] ||
  fail "a start interrupted before it looked for a running camera removed that camera's pid file: $what"
# Without its pid file the camera is still this checkout's: a new start
# refuses (two cameras never share the card and the logs), and ./camera
# down below stops it all the same.
rm "$checkout/.camera/sandbox.pid"
(cd "$checkout" && PATH="$work/bin:$PATH" ./camera up --detach) >"$work/stdout" 2>"$work/stderr"
rc=$?
what="a start beside a camera whose pid file is gone: standard output:
$(cat "$work/stdout")
standard error:
$(cat "$work/stderr")"
[ $rc = 1 ] && grep -qx "camera: already up (./camera down stops it)" "$work/stderr" || fail "it did not refuse: $what"
[ "$(pgrep -c -f -- "^/bin/bash $checkout/testbed/sandbox/system-up")" = 1 ] || fail "two cameras run: $what"
# ./camera phone and ./camera exec find it as ./camera up and down do.
for command in phone exec; do
  said=$(cd "$checkout" && ./camera "$command" echo reached 2>&1)
  [ "$said" = reached ] || fail "./camera $command did not find the camera: $said
$what"
done
(cd "$checkout" && ./camera down) >"$work/down" 2>&1
down_ended $? "camera: down" "$what"

# A Ctrl-C to ./camera down while it waits for the camera to stop (a stop
# of 3 s, begun) does not end the stop: ./camera down goes on, says
# "camera: down" once nothing of the camera runs, and the next ./camera
# down finds none. The camera was asked to stop once and stopped in order.
rm -rf "$checkout/.camera/logs"
(cd "$checkout" && SLOW_STOP=3 PATH="$work/bin:$PATH" ./camera up --detach) >"$work/stdout" 2>&1 ||
  fail "the camera did not start: $(cat "$work/stdout")"
: >"$work/ignored"
(cd "$checkout" && PATH="$work/bin:$PATH" exec setsid ./camera down) >"$work/down" 2>&1 &
down=$!
for _ in $(seq 600); do
  grep -q "camera: stopping" "$checkout/.camera/logs/system-up.log" && break
  kill -0 "$down" 2>/dev/null || break
  sleep 0.1
done
kill -INT -- "-$down" 2>/dev/null
wait "$down"
rc=$?
what="./camera down, a Ctrl-C as it waited (exit $rc): $(cat "$work/down")"
grep -q "camera: stopping" "$checkout/.camera/logs/system-up.log" || fail "the camera did not begin to stop: $what"
down_ended $rc "camera: down" "$what"
# It looked at the sandbox (pgrep) with SIGPIPE's default, which it
# ignored once, as it ignores the stop signals.
[ -s "$work/ignored" ] || fail "./camera down did not look at the sandbox with pgrep: $what"
pipe_default "$what"
(cd "$checkout" && ./camera down) >"$work/down" 2>&1
[ "$(cat "$work/down")" = "camera: not running" ] || fail "the next ./camera down found a camera: $(cat "$work/down")
$what"
[ "$(grep -c "camera: stopping" "$checkout/.camera/logs/system-up.log")" = 1 ] &&
  grep -q "camera: stopped" "$checkout/.camera/logs/system-up.log" ||
  fail "the camera did not stop in order, asked once: $(cat "$checkout/.camera/logs/system-up.log")
$what"

# A camera that does not stop within the wait of ./camera down (here 2 s,
# for a stop of 600 s) is killed, and ./camera down says so once nothing
# of it runs.
(cd "$checkout" && SLOW_STOP=600 PATH="$work/bin:$PATH" ./camera up --detach) >"$work/stdout" 2>&1 ||
  fail "the camera did not start: $(cat "$work/stdout")"
(cd "$checkout" && QV_STOP_WAIT_SECONDS=2 ./camera down) >"$work/down" 2>&1
rc=$?
what="./camera down of a camera that does not stop (exit $rc): $(cat "$work/down")"
down_ended $rc "camera: down (killed: it had not stopped within 2 s)" "$what"
echo "camera_up_fail_test: passed"
