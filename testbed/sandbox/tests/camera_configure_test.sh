#!/bin/bash
# "./camera up" (and "./camera build") configure their build tree only when
# a configure could change it: a new or incomplete tree, other arguments, a
# build file that changed, a folder that gained or lost a file. A start with
# nothing changed goes straight to the build. "./camera build" says first
# that it builds the whole tree, a start what it builds. The camera script
# is sourced from a copy beside a few folders and its build steps are run
# as they are; cmake is a stand-in that notes each configure.
#
#   camera_configure_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_configure.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "camera_configure_test: $*" >&2; exit 1; }

checkout=$work/checkout
mkdir -p "$checkout/lib/tests" "$checkout/cmake" "$checkout/testbed/sandbox" "$checkout/.camera/card" \
  "$checkout/.camera/logs" "$work/bin"
cp "$source_dir/camera" "$checkout/camera"
echo 'add_subdirectory(lib)' >"$checkout/CMakeLists.txt"
echo 'add_library(lib lib.c)' >"$checkout/lib/CMakeLists.txt"
: >"$checkout/lib/lib.c"
: >"$checkout/cmake/Qv.cmake"
cat >"$work/bin/cmake" <<'EOF'
#!/bin/bash
# Notes a configure and leaves the files of a configured tree, its cache
# naming the tree as CMake's does; refuses, as CMake does, a tree whose
# cache names another. A build does nothing, or fails where BUILD_FAILS
# is set.
if [ "$1" = --build ]; then
  [ -z "${BUILD_FAILS:-}" ] || { echo "FAILED: lib.c.o"; exit 1; }
  exit 0
fi
while [ $# -gt 0 ]; do
  [ "$1" = -B ] && tree=$2
  shift
done
made_in=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$tree/CMakeCache.txt" 2>/dev/null)
if [ -n "$made_in" ] && [ "$made_in" != "$tree" ]; then
  echo "CMake Error: The current CMakeCache.txt directory $tree/CMakeCache.txt is different than the" \
    "directory $made_in where CMakeCache.txt was created." >&2
  exit 1
fi
echo configure >>"$CONFIGURES"
mkdir -p "$tree" && echo "CMAKE_CACHEFILE_DIR:INTERNAL=$tree" >"$tree/CMakeCache.txt" && touch "$tree/build.ninja"
EOF
printf '#!/bin/sh\necho qvNet\necho qvAth\n' >"$checkout/testbed/sandbox/system-up"
chmod 0755 "$work/bin/cmake" "$checkout/testbed/sandbox/system-up"
export CONFIGURES=$work/configures PATH="$work/bin:$PATH"

# The steps of ./camera up and ./camera build that configure and build.
# shellcheck source=/dev/null
source "$checkout/camera" || fail "the camera script cannot be sourced"
set +e
steps=(build_for_up cmd_build)

# A file's time has the clock's coarse resolution (a few milliseconds): a
# change is made once that clock has passed the last configure's.
after_last_configure() {
  until touch "$work/now" && [ "$work/now" -nt "$checkout/build/camera-configured" ]; do :; done
}

# Each case: what changes, the step run (up: build_for_up, build:
# cmd_build, debug: a configure with other arguments), and whether it
# configures.
cases=(
  "a new tree|:|up|configures"
  "nothing changed|:|up|skips"
  "nothing changed, ./camera build|:|build|skips"
  "a build file changed|touch lib/CMakeLists.txt|up|configures"
  "a CMake module changed|touch cmake/Qv.cmake|up|configures"
  "a folder with a build file added|mkdir lib/fuzz && echo 'add_executable(f f.c)' >lib/fuzz/CMakeLists.txt|up|configures"
  "nothing changed|:|up|skips"
  "a file added to a folder|: >lib/tests/CMakeLists.txt|up|configures"
  "a file removed from a folder|rm lib/tests/CMakeLists.txt|up|configures"
  "the card and the logs changed|: >.camera/card/new.JPG && : >.camera/logs/new.log|up|skips"
  "the tree lost its build.ninja|rm build/build.ninja|up|configures"
  "a build file changed, ./camera build|touch lib/CMakeLists.txt|build|configures"
  "other arguments|:|debug|configures"
  "the arguments of ./camera up again|:|up|configures"
  "nothing changed|:|up|skips"
  # A checkout copied or moved with its build/: the tree was made in the
  # other place (the copy's cache names it), and is made anew.
  "a tree made in another checkout|sed -i 's#=.*#=/elsewhere/checkout/build#' build/CMakeCache.txt|up|configures"
  "nothing changed|:|up|skips"
  "a tree made in another checkout, ./camera build|sed -i 's#=.*#=/elsewhere/checkout/build#' build/CMakeCache.txt|build|configures"
  "nothing changed, ./camera build|:|build|skips"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name change step want <<<"$entry"
  after_last_configure
  (cd "$checkout" && eval "$change") || fail "$name: the change failed"
  : >"$CONFIGURES"
  case $step in
    up) (build_for_up) ;;
    build) (cmd_build) ;;
    debug) (configure_if_needed "$build" -DCMAKE_BUILD_TYPE=Debug) ;;
  esac >"$work/out" 2>&1 || fail "$name: the $step step failed: $(cat "$work/out")"
  got=skips
  [ -s "$CONFIGURES" ] && got=configures
  [ "$got" = "$want" ] || fail "$name: the $step step $got the build tree; it should have: $want"
  # A configure prints nothing: the wait is announced, and only when there
  # is one; a start names what it builds.
  says=$(grep '^camera: configuring' "$work/out")
  case $name,$got in
    "a new tree,configures") want_says="camera: configuring build/ (first time: up to a minute)" ;;
    "a tree made in another checkout"*,configures)
      want_says="camera: configuring build/ anew (it was made in /elsewhere/checkout/build: a checkout copied or moved with it)" ;;
    *,configures) want_says="camera: configuring build/ again (a build file or a folder changed)" ;;
    *) want_says="" ;;
  esac
  [ "$says" = "$want_says" ] || fail "$name: the $step step said \"$says\", not \"$want_says\""
  if [ "$step" = up ]; then
    grep -qx "camera: building the 2 programs a start runs" "$work/out" ||
      fail "$name: the start does not say what it builds: $(cat "$work/out")"
    grep -q "whole tree" "$work/out" && fail "$name: the start says it builds the whole tree: $(cat "$work/out")"
  fi
  # ./camera build says first that it builds the whole tree, what that is,
  # that a first build takes long, and what builds less.
  if [ "$step" = build ]; then
    first=$(head -n 1 "$work/out")
    for says in "camera: building the whole tree in build/: every program, stand-in, test and benchmark" \
                "a first build runs about 1,800 steps" "./camera up builds only what a start runs"; do
      grep -qF -- "$says" <<<"$first" || fail "$name: the first line of ./camera build, \"$first\", does not say \"$says\""
    done
  fi
done
# A build that fails says so, and exits non-zero: ./camera build and a
# start's build alike.
for step in cmd_build build_for_up; do
  (BUILD_FAILS=1 "$step") >"$work/out" 2>&1
  rc=$?
  [ $rc != 0 ] && grep -qx "camera: the build failed (its errors above)" "$work/out" ||
    fail "a build that failed ($step, status $rc) did not say so: $(cat "$work/out")"
done
echo "camera_configure_test: passed"
