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
echo "camera_up_fail_test: passed"
