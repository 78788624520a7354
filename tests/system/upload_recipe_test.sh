#!/bin/bash
# The README's automatic upload by hand, as a user follows it, inside one
# sandbox with the phone's link: the whole system booted by system-up, a
# photo taken from the phone (pressed and released), the keys written through
# camsim's control mailbox, the home network reported; once everything is
# uploaded, a second photo and a second run started the README's way (key 73
# through 4, then 1). The cloud then keeps two media, each photo's bytes, and
# the supervisor's log has no error. The system runs as "./camera up
# --detach" runs it, under nohup.
#
#   upload_recipe_test.sh    (run by qvsandbox --phone)
set -uo pipefail
src=$QV_SOURCE_DIR
build=$QV_BUILD_DIR
logs=${QV_SANDBOX_KEEP_LOG:-/run/qvsandbox}
work=$(mktemp -d /tmp/upload_recipe.XXXXXX)
camera=http://$QV_CAMERA_ADDR
mqtool=$build/tools/mqtool/mqtool
card=/tmp/fuse_d/DCIM/100ZELKO

fail() {
  echo "upload_recipe_test: $*" >&2
  echo "---- yvoDaemon.log (last 40 lines) ----" >&2
  tail -n 40 "$logs/yvoDaemon.log" >&2
  exit 1
}
phone() { ip netns exec "$QV_PHONE_NETNS" "$@"; }
get() { phone curl -sS --fail --max-time 60 "$camera$1"; }
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}
keys() {
  for key in "$@"; do
    "$mqtool" request CAT=0 CMD=SC "ARG=csi $key" SRC=/to_me DST=/to_camsim_ctl >/dev/null ||
      fail "camsim did not take csi $key"
  done
}
home_network() {
  sleep 10
  "$mqtool" send --via /to_qvnet CAT=12 CMD=WA ARG=hex:0300 RCSSID=home SRC=/to_ath DST=/to_qvnet >/dev/null ||
    fail "the association could not be sent"
}
photo() {
  get "/qv/qvControl/command/shutter?p=1" >/dev/null && get "/qv/qvControl/command/shutter?p=0" >/dev/null ||
    fail "the shutter was refused"
  wait_for 120 test -e "$card/$1" || fail "the photo $1 was not written"
}
completed() { [ "$(grep -c -- '->kYvoState_CompleteStayOn' "$logs/yvoDaemon.log")" -ge "$1" ]; }
# Media in the cloud, and whether every photo's bytes arrived in a part.
cloud_has() {
  python3 - "$logs/cloud/state/state.json" "$logs/cloud/state/parts" "$@" <<'PY'
import hashlib, json, os, sys
state, parts, want, photos = json.load(open(sys.argv[1])), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
stored = set()
for root, _, files in os.walk(parts):
    for f in files:
        stored.add(hashlib.sha256(open(os.path.join(root, f), "rb").read()).hexdigest())
sent = all(hashlib.sha256(open(p, "rb").read()).hexdigest() in stored for p in photos)
sys.exit(0 if len(state["media"]) == want and sent else 1)
PY
}

mkdir -p /tmp/fuse_d/DCIM
# As "./camera up --detach" starts it: under nohup, the hang-up ignored.
nohup "$src/testbed/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
up=$!
trap 'kill $up 2>/dev/null; wait $up 2>/dev/null' EXIT
wait_for 300 grep -q "camera is up" "$work/up.out" || fail "the camera did not come up: $(cat "$work/up.out")"

get "/qv/qvControl/command/mode?p=1" >/dev/null || fail "photo mode was refused"
photo ZELK0001.JPG
keys '62 hex:00000000' '102 hex:01000000' '73 hex:01000000'
home_network
wait_for 180 completed 1 || fail "the first run did not complete"
cloud_has 1 "$card/ZELK0001.JPG" || fail "the cloud does not hold the first photo: $(cat "$logs/cloud/state/state.json")"

# The second run, after a photo more.
photo ZELK0002.JPG
keys '73 hex:04000000' '73 hex:01000000'
home_network
wait_for 180 completed 2 || fail "the second run did not complete"
wait_for 10 cloud_has 2 "$card/ZELK0001.JPG" "$card/ZELK0002.JPG" ||
  fail "the cloud does not hold both photos: $(cat "$logs/cloud/state/state.json")"
[ ! -e "$card/ZELK0003.JPG" ] || fail "a release took a photo"
! grep -- '\[ERROR\]' "$logs/yvoDaemon.log" || fail "the supervisor logged errors in runs where everything was uploaded"
echo "upload_recipe_test: passed"
