#!/bin/bash
# A phase of "./camera test" that fails is named, and the trees still
# building beside it are stopped and said to be: on standard error and at
# the end of each stopped build's log (whose last line was the build's own
# "interrupted by user"), before the run exits with the failure's status.
# The camera script runs from a copy beside a format check that passes;
# cmake and ctest are stand-ins: a build of the tree a case names never
# ends by itself (it notes its process id and sleeps), the ctest of the
# tree a case names fails, everything else passes at once.
#
#   camera_test_phase_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_test_phase.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "camera_test_phase_test: $*" >&2; exit 1; }

checkout=$work/checkout
mkdir -p "$checkout/tools" "$work/bin"
cp "$source_dir/camera" "$checkout/camera"
printf '#!/bin/sh\nexit 0\n' >"$checkout/tools/check-format"
chmod 0755 "$checkout/tools/check-format"
cat >"$work/bin/cmake" <<'EOF'
#!/bin/bash
# A configure makes the tree; a build of $BUILDING notes its process id and
# sleeps until it is stopped, as a long build is; a build of $BROKEN fails.
if [ "$1" = --build ]; then
  tree=${2##*/}
  echo "[1/900] Building something in $tree"
  [ "$tree" = "$BROKEN" ] && { echo "FAILED: something"; exit 1; }
  if [ "$tree" = "$BUILDING" ]; then
    echo $$ >"$WORK/building.pid"
    # Under way: the failing tests go on (they read this line).
    exec 3>"$WORK/started"
    echo started >&3
    exec sleep 100000
  fi
  exit 0
fi
while [ $# -gt 0 ]; do
  [ "$1" = -B ] && mkdir -p "$2"
  shift
done
EOF
cat >"$work/bin/ctest" <<'EOF'
#!/bin/bash
# The tests of the tree named by $FAILING fail as ctest's do, once the
# build a case keeps under way has begun.
if [ "${PWD##*/}" = "$FAILING" ]; then
  [ -z "$BUILDING" ] || read -r _ <"$WORK/started"
  echo "Errors while running CTest"
  exit 8
fi
EOF
chmod 0755 "$work/bin/cmake" "$work/bin/ctest"

# Each case: the tree whose build never ends, the tree whose build fails,
# the tree whose tests fail, the phase named, the trees stopped, and the
# trees not begun.
cases=(
  "build-asan||build-test|system and sandbox tests|build-asan/|build-tsan/ build-armhf/"
  "build-tsan||build-asan|unit tests and fuzz runs under the sanitizers|build-tsan/|build-armhf/"
  "build-armhf||build-tsan|rest of the ThreadSanitizer build, and its tests|build-armhf/|"
  "|build-test|-|test tree build (with the format check and the configures)||"
  "||build-armhf|rest of the armhf build, and its tests||"
)
for row in "${cases[@]}"; do
  IFS='|' read -r building broken failing named stopped waiting <<<"$row"
  rm -rf "$checkout"/build-* "$work/building.pid" "$work/started"
  mkfifo "$work/started"
  # The last run's log of a tree that is not built this time must not
  # count as a build under way.
  mkdir -p "$checkout/build-armhf" && echo "an old run" >"$checkout/build-armhf/camera-build.log"
  rc=0
  # A shell of its own, whose errexit the script's set -e turns on (in a
  # subshell tested by "||" it would be off).
  WORK=$work BUILDING=$building BROKEN=$broken FAILING=$failing PATH="$work/bin:$PATH" timeout 120 bash -c '
    source "$1" || exit 99
    need_root() { :; }
    cmd_deps() { :; }
    cmd_test' run "$checkout/camera" >"$work/out" 2>&1 || rc=$?
  [ "$rc" != 124 ] || fail "with $building building, $failing failing: the run did not end: $(cat "$work/out")"
  what="with $building building, $failing failing"
  [ "$rc" != 0 ] || fail "$what: the run passed: $(cat "$work/out")"
  grep -qF "camera: the phase \"$named\" failed" "$work/out" ||
    fail "$what: the phase \"$named\" is not named: $(cat "$work/out")"
  if [ -n "$stopped" ]; then
    grep -qF "camera: the builds still running were stopped: $stopped" "$work/out" ||
      fail "$what: no word of the stopped build $stopped: $(cat "$work/out")"
    log=$checkout/$stopped/camera-build.log
    [ "$(tail -n 1 "$log")" = "camera: this build was stopped: the phase \"$named\" of ./camera test failed (exit status 8)" ] ||
      fail "$what: $stopped's log ends: $(tail -n 3 "$log")"
    if [ -n "$waiting" ]; then
      grep -qF "not begun: $waiting" "$work/out" || fail "$what: $waiting not said to be not begun: $(cat "$work/out")"
    fi
  else
    ! grep -q "were stopped" "$work/out" || fail "$what: a build said stopped that was not running: $(cat "$work/out")"
  fi
  # The build under way ended with the run: its process is gone.
  if [ -s "$work/building.pid" ] && kill -0 "$(cat "$work/building.pid")" 2>/dev/null; then
    kill "$(cat "$work/building.pid")"
    fail "$what: the build of $building still runs after the run ended"
  fi
  echo "camera_test_phase_test: ok: $named"
done
echo "camera_test_phase_test: passed"
