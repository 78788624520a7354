#!/bin/bash
# ./camera up and ./camera test need root for their sandboxes: run by another
# user they say so before they configure or build anything. So do ./camera
# down, phone and exec, which look at root's camera: at once, not after a
# stop that waited its whole minute (a camera's lock held by root) or with
# nsenter's "Permission denied". ./camera build needs root only where it
# must write root's places: a checkout of root's, or the compiler cache of
# a HOME of root's (su and setpriv keep it); in a checkout and a cache of
# its own it builds.
#
#   camera_needs_root_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_needs_root.XXXXXX)
holder=''
trap '[ -z "$holder" ] || kill "$holder"; rm -rf "$work"' EXIT
chmod 0755 "$work"
fail() { echo "camera_needs_root_test: $*" >&2; exit 1; }
as_nobody() { setpriv --reuid nobody --regid nogroup --clear-groups "$@"; }

# A checkout of the script alone, writable by the user who runs it, and
# one of root's.
mkdir "$work/mine" "$work/roots" "$work/home" "$work/bin"
cp "$source_dir/camera" "$work/mine/camera"
cp "$source_dir/camera" "$work/roots/camera"
chown -R nobody "$work/mine" "$work/home"
# A cmake that notes that it ran; every package asked for is installed.
printf '#!/bin/sh\necho "cmake $*" >>"%s"\nexit 0\n' "$work/cmake-ran" >"$work/bin/cmake"
printf '#!/bin/sh\nfor a in "$@"; do case $a in -*) ;; *) echo "ii  $a" ;; esac; done\n' >"$work/bin/dpkg-query"
chmod 0755 "$work/bin/cmake" "$work/bin/dpkg-query"
touch "$work/cmake-ran"
chmod 0666 "$work/cmake-ran"

for command in up test; do
  out=$(as_nobody "$work/mine/camera" $command 2>&1)
  rc=$?
  [ $rc != 0 ] || fail "./camera $command exited 0 without root: $out"
  grep -q "needs root" <<<"$out" || fail "./camera $command did not say it needs root: $out"
  [ ! -e "$work/mine/build" ] || fail "./camera $command configured a build without root: $out"
done

# A camera of root's: its lock held by a process of root's, which runs on.
mkdir -p "$work/mine/.camera"
# (It becomes the sleep that holds it, whose end ends the test's output.)
(exec 9>>"$work/mine/.camera/camera.lock" && flock 9 && exec sleep 600) >/dev/null 2>&1 &
holder=$!
while flock -n "$work/mine/.camera/camera.lock" true 2>/dev/null; do
  kill -0 "$holder" || fail "the lock's holder did not start"
  sleep 0.1
done
for command in down "phone true" "exec true"; do
  # shellcheck disable=SC2086
  out=$(cd "$work/mine" && QV_STOP_WAIT_SECONDS=1 as_nobody ./camera $command 2>&1)
  rc=$?
  [ $rc = 1 ] && [ "$out" = "camera: ./camera ${command%% *} needs root (${out#*needs root (}" ] ||
    fail "./camera $command did not say it needs root, alone, with status 1 (status $rc): $out"
  kill -0 "$holder" || fail "./camera $command ended root's camera: $out"
done

# build: each case the checkout, HOME, what it says (a part of it), its
# status and CCACHE_DIR (unset where empty); cmake runs only where it exits
# 0. A compiler cache of root's that CCACHE_DIR does not name is ccache's
# own choice under the HOME kept: the line says what to set instead, and
# names no CCACHE_DIR that was not set.
build_cases=(
  "roots|$work/home|needs root: it writes $work/roots/build, which is root's; run it as root|1|"
  "mine|$work/home||0|"
)
mkdir -p "$work/roots-cache"
# ccache under root's home, where the build would put it; and a cache of
# root's that CCACHE_DIR names.
command -v ccache >/dev/null &&
  build_cases+=("mine|/root|needs root: it writes the compiler cache $(HOME=/root env -u CCACHE_DIR ccache -k cache_dir), which is root's; run it as root, or set CCACHE_DIR to a folder of yours|1|"
                "mine|$work/home|needs root: it writes the compiler cache $work/roots-cache (CCACHE_DIR names it), which is root's; run it as root, or set CCACHE_DIR to a folder of yours|1|$work/roots-cache")
for entry in "${build_cases[@]}"; do
  IFS='|' read -r checkout home says want cache <<<"$entry"
  : >"$work/cmake-ran"
  out=$(cd "$work/$checkout" && HOME=$home PATH="$work/bin:$PATH" as_nobody env -u CCACHE_DIR ${cache:+CCACHE_DIR=$cache} \
          ./camera build 2>&1)
  rc=$?
  what="./camera build in $checkout with HOME=$home (status $rc): $out"
  [ $rc = "$want" ] || fail "exited $rc, not $want: $what"
  if [ -n "$says" ]; then
    grep -qF -- "camera: ./camera build $says" <<<"$out" || fail "it did not say \"$says\": $what"
    [ ! -s "$work/cmake-ran" ] || fail "it ran cmake: $(cat "$work/cmake-ran")
$what"
  else
    grep -q -- "--build" "$work/cmake-ran" || fail "it did not build: $what"
  fi
done
echo "camera_needs_root_test: passed"
