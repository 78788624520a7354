#!/bin/bash
# A start that cannot succeed says so: system-up against a build without
# the programs, with programs that cannot run, and against programs that
# fail at their start, exits non-zero with the reason and never prints
# "camera is up".
#
#   system_up_fail_test.sh SOURCE_DIR SYSLOG_CATCHER
set -uo pipefail
source_dir=$1
catcher=$2
work=$(mktemp -d /tmp/system_up_fail.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
fail() { echo "system_up_fail_test: $*" >&2; exit 1; }

# The programs system-up starts, each with the inbox it waits for ("-": none).
programs=("qvNet/qvNet /to_qvnet" "qvAth/qvAth /to_ath" "fernwick/fernwick /to_fwk" "qvBtMan/qvBtMan /to_ble"
          "testbed/camsim/camsim /to_camera" "qvControlD/qvControlD /to_qvCtlD" "qvPlatform/qvPlatform /to_pla"
          "yvoDaemon/yvoDaemon /to_yvo" "qvBleSdkD/qvBleSdkD /to_qvBleD" "qvHTTPServer/qvHTTPServer -")

# expect_failure <build dir> <text the reason holds>...: the output is
# left in $out.
expect_failure() {
  local dir=$1 text rc
  shift
  out=$("$source_dir/testbed/sandbox/qvsandbox" --build "$dir" --phone -- \
          env QV_UP_WAIT_SECONDS=20 "$source_dir/testbed/sandbox/system-up" --detached 2>&1)
  rc=$?
  [ $rc != 0 ] || fail "system-up exited 0 with $dir: $out"
  grep -q "camera is up" <<<"$out" && fail "system-up said it was up with $dir: $out"
  for text in "$@"; do
    grep -qF -- "$text" <<<"$out" || fail "system-up did not say \"$text\": $out"
  done
}

mkdir -p "$work/empty"
expect_failure "$work/empty" "not built in $work/empty: qvNet/qvNet"

# A start that fails before it runs a program names none, and is followed
# by the end of the system log: here a line logged inside the sandbox
# before system-up ran, against a build with the syslog catcher alone.
mkdir -p "$work/catcher/testbed/sandbox"
cp "$catcher" "$work/catcher/testbed/sandbox/"
out=$("$source_dir/testbed/sandbox/qvsandbox" --build "$work/catcher" --phone -- bash -c '
  logger -t earlier "a line before the start"
  for _ in $(seq 200); do grep -q "a line before the start" "$QV_SYSLOG" && break; sleep 0.05; done
  exec env QV_UP_WAIT_SECONDS=20 "$1" --detached' up "$source_dir/testbed/sandbox/system-up" 2>&1)
rc=$?
[ $rc != 0 ] || fail "system-up exited 0 with no program built: $out"
grep -q "camera: not built in $work/catcher: qvNet/qvNet" <<<"$out" || fail "system-up did not say \"not built\": $out"
grep -A 60 -- "---- sandbox syslog (last 60 lines) ----" <<<"$out" | grep -q "earlier\(\[[0-9]*\]\)\?: a line before the start" ||
  fail "the end of the system log is not shown after a failure that names no program: $out"

# Every program there, but the network manager's made non-executable and
# the Wi-Fi manager's a folder: ./camera build mends neither, so the start
# says what is wrong with each, not "not built".
for p in "${programs[@]}"; do
  path=${p%% *}
  mkdir -p "$work/unrunnable/$(dirname "$path")"
  printf '#!/bin/sh\nexit 3\n' >"$work/unrunnable/$path"
  chmod 0755 "$work/unrunnable/$path"
done
chmod 0644 "$work/unrunnable/qvNet/qvNet"
rm "$work/unrunnable/qvAth/qvAth"
mkdir "$work/unrunnable/qvAth/qvAth"
expect_failure "$work/unrunnable" "$work/unrunnable/qvNet/qvNet is not executable (mode -rw-r--r--)" \
  "$work/unrunnable/qvAth/qvAth is a directory, not a program"
grep -q "not built" <<<"$out" && fail "system-up said \"not built\" for programs that are there: $out"

# The same check outside the sandbox, as a start makes it before it makes
# the sandbox: each build's reasons, or nothing for one that can run.
for entry in "empty|camera: not built in $work/empty: qvNet/qvNet" \
             "unrunnable|$work/unrunnable/qvNet/qvNet is not executable (mode -rw-r--r--)" \
             "unrunnable|$work/unrunnable/qvAth/qvAth is a directory, not a program"; do
  IFS='|' read -r build says <<<"$entry"
  out=$("$source_dir/testbed/sandbox/system-up" --check "$work/$build" 2>&1)
  rc=$?
  [ $rc = 1 ] || fail "system-up --check exited $rc with $work/$build: $out"
  grep -qF -- "$says" <<<"$out" || fail "system-up --check did not say \"$says\": $out"
done

# Every program present, each one failing at once.
for p in "${programs[@]}"; do
  path=${p%% *}
  mkdir -p "$work/broken/$(dirname "$path")"
  printf '#!/bin/sh\necho "cannot start: no mailbox"\nexit 3\n' >"$work/broken/$path"
  chmod 0755 "$work/broken/$path"
done
expect_failure "$work/broken" "qvNet exited with status 3 while starting"

# A cloud folder whose kept state cloudsim cannot take back (cut short, as
# by a full disk) stops the start before the programs, saying why and how
# to go on, and leaves the state as it is.
mkdir -p "$work/cloud/state"
printf '{"media": {' >"$work/cloud/state/state.json"
out=$("$source_dir/testbed/sandbox/qvsandbox" --build "$work/broken" --phone --cloud "$work/cloud" -- \
        env QV_UP_WAIT_SECONDS=20 "$source_dir/testbed/sandbox/system-up" --detached 2>&1)
rc=$?
[ $rc != 0 ] || fail "system-up exited 0 with a damaged state.json: $out"
for says in "cloudsim: not resumed: $work/cloud/state/state.json is not valid JSON" \
            "camera: cloudsim stopped while starting: the cloud it was cannot be taken back from $work/cloud/state/state.json; for an empty cloud, remove the cloud's folder with the camera down (rm -rf $work/cloud): what the cloud held is lost"; do
  grep -qF -- "$says" <<<"$out" || fail "system-up did not say \"$says\": $out"
done
grep -q "starting qvNet" <<<"$out" && fail "system-up started the programs with a damaged state.json: $out"
[ "$(cat "$work/cloud/state/state.json")" = '{"media": {' ] || fail "the damaged state.json was changed"
out=$("$source_dir/testbed/sandbox/system-up" --check "$work/broken" 2>&1)
[ $? = 0 ] && [ -z "$out" ] || fail "system-up --check refused programs that can run: $out"

# A program a signal ends, while it starts (the network manager) or after it
# opened its inbox while a later one starts (the Wi-Fi manager, which stays
# in the foreground): the start names the signal, not the shell's status
# (137, 143).
for p in "${programs[@]}"; do
  read -r path inbox <<<"$p"
  mkdir -p "$work/killed/$(dirname "$path")" "$work/killed_later/$(dirname "$path")"
  case $path in
    qvNet/qvNet) printf '#!/bin/sh\nkill -KILL $$\n' >"$work/killed/$path" ;;
    *) printf '#!/bin/sh\nexit 3\n' >"$work/killed/$path" ;;
  esac
  case $path in
    qvNet/qvNet) printf '#!/bin/sh\ntouch /dev/mqueue/to_qvnet\nwhile :; do sleep 1; done\n' ;;
    qvAth/qvAth) printf '#!/bin/sh\ntouch /dev/mqueue/to_ath\nsleep 0.5\nkill -TERM $$\n' ;;
    *) printf '#!/bin/sh\nwhile :; do sleep 1; done\n' ;;
  esac >"$work/killed_later/$path"
  chmod 0755 "$work/killed/$path" "$work/killed_later/$path"
done
for entry in "killed|camera: qvNet was killed by signal 9 (KILL) while starting" \
             "killed_later|camera: qvAth was killed by signal 15 (TERM)"; do
  IFS='|' read -r build says <<<"$entry"
  expect_failure "$work/$build" "$says"
  grep -q "with status" <<<"$out" && fail "system-up gave the shell's status of a signal: $out"
done

# The control daemon fails at its start with nothing in its own log, its
# reason in the system log alone, after the programs before it filled the
# system log with their lines: the report shows the control daemon's lines
# of the system log and, last, its exit status; no other program's line.
for p in "${programs[@]}"; do
  read -r path inbox <<<"$p"
  name=${path##*/}
  mkdir -p "$work/quiet/$(dirname "$path")"
  if [ "$name" = qvControlD ]; then
    printf '#!/bin/bash\nlogger -t %s "no camera model from CSI key 1"\nexit 4\n' "$name" >"$work/quiet/$path"
  else
    printf '#!/bin/bash\nfor i in $(seq 30); do logger -t %s "busy line $i"; done\n' "$name" >"$work/quiet/$path"
    printf 'touch "/dev/mqueue/%s"\nwhile :; do sleep 1; done\n' "${inbox#/}" >>"$work/quiet/$path"
  fi
  chmod 0755 "$work/quiet/$path"
done
mkdir -p "$work/quiet/testbed/sandbox"
cp "$catcher" "$work/quiet/testbed/sandbox/"
out=$("$source_dir/testbed/sandbox/qvsandbox" --build "$work/quiet" --phone -- \
        env QV_UP_WAIT_SECONDS=60 "$source_dir/testbed/sandbox/system-up" --detached 2>&1)
rc=$?
[ $rc != 0 ] || fail "system-up exited 0 with a control daemon that cannot start: $out"
[ "$(tail -n 1 <<<"$out")" = "camera: qvControlD exited with status 4 while starting" ] ||
  fail "the last line is not the control daemon's exit status: $out"
grep -q "qvControlD\(\[[0-9]*\]\)\?: no camera model from CSI key 1" <<<"$out" ||
  fail "system-up did not show the control daemon's lines of the system log: $out"
grep -q "busy line" <<<"$out" && fail "system-up showed other programs' lines of the system log: $out"

# Every program starts and keeps its inbox, but the offload supervisor
# detaches and its daemon stops a moment later, as a daemon that cannot
# read its settings does: the start fails at once, names it and shows its
# last words in the system log, and said before what it was waiting for.
for p in "${programs[@]}"; do
  read -r path inbox <<<"$p"
  mkdir -p "$work/dies/$(dirname "$path")"
  if [ "$path" = yvoDaemon/yvoDaemon ]; then
    printf '#!/bin/bash\n( sleep 0.5; logger -t yvoDaemon "offload settings unreadable, exiting"; exit 1 ) &\nexit 0\n' \
      >"$work/dies/$path"
  else
    printf '#!/bin/bash\n[ "%s" = - ] || touch "/dev/mqueue/%s"\nwhile :; do sleep 1; done\n' "$inbox" "${inbox#/}" \
      >"$work/dies/$path"
  fi
  chmod 0755 "$work/dies/$path"
done
mkdir -p "$work/dies/testbed/sandbox"
cp "$catcher" "$work/dies/testbed/sandbox/"
# Each line of the output with the second it came, to time the notice.
"$source_dir/testbed/sandbox/qvsandbox" --build "$work/dies" --phone -- \
  env QV_UP_WAIT_SECONDS=60 "$source_dir/testbed/sandbox/system-up" --detached 2>&1 |
  while IFS= read -r line; do printf '%s %s\n' "$SECONDS" "$line"; done >"$work/dies.out"
rc=${PIPESTATUS[0]}
ended=$SECONDS
out=$(cat "$work/dies.out")
began=$(awk '/starting yvoDaemon/ { print $1; exit }' "$work/dies.out")
took=$((ended - ${began:-0}))
[ $rc != 0 ] || fail "system-up exited 0 with a daemon that stopped: $out"
grep -q "camera is up" <<<"$out" && fail "system-up said it was up with a daemon that stopped: $out"
grep -q "starting yvoDaemon, waiting for its inbox /to_yvo" <<<"$out" || fail "system-up did not say what it waited for: $out"
grep -q "yvoDaemon stopped after it detached" <<<"$out" || fail "system-up did not name the daemon that stopped: $out"
grep -q "yvoDaemon: offload settings unreadable, exiting" <<<"$out" || fail "system-up did not show the daemon's last log lines: $out"
# It stopped within a second; the wait for its inbox would have lasted 60 s.
[ $took -lt 20 ] || fail "system-up took $took s to notice the stopped daemon: $out"
echo "system_up_fail_test: passed"
