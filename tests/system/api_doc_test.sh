#!/bin/bash
# Every example of docs/API.md, in the file's order, against the whole
# system booted by system-up, with the phone's link: each must succeed and
# answer without an HTTP error. Before them the phone takes the video
# (ZELK0001.MP4) and the photo (ZELK0002.JPG) the examples name.
#
#   api_doc_test.sh    (run by qvsandbox --phone)
set -uo pipefail
src=$QV_SOURCE_DIR
work=$(mktemp -d /tmp/api_doc.XXXXXX)
camera=http://$QV_CAMERA_ADDR

fail() {
  echo "api_doc_test: $*" >&2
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

mkdir -p /tmp/fuse_d/DCIM
"$src/platform/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
up=$!
trap 'kill $up 2>/dev/null; wait $up 2>/dev/null' EXIT
wait_for 300 grep -q "camera is up" "$work/up.out" || fail "the camera did not come up: $(cat "$work/up.out")"

get "/qv/qvControl/command/mode?p=0" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
  sleep 1 &&
  get "/qv/qvControl/command/shutter?p=0" >/dev/null &&
  get "/qv/qvControl/command/mode?p=1" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "the video and the photo could not be taken"
listed() { get /qv/qvMediaList >"$work/list.json" && grep -q ZELK0001.MP4 "$work/list.json" && grep -q ZELK0002.JPG "$work/list.json"; }
wait_for 180 listed || fail "the video and the photo are not on the card: $(cat "$work/list.json")"

# The examples: lines of "sh" blocks that start with "./camera ".
python3 - "$src/docs/API.md" >"$work/examples" <<'PY'
import sys
block = None
for line in open(sys.argv[1]):
    if line.startswith("```"):
        block = line[3:].strip() if block is None else None
    elif block == "sh" and line.startswith("./camera "):
        print(line.rstrip("\n"))
PY
count=$(wc -l <"$work/examples")
[ "$count" -ge 20 ] || fail "only $count examples found in docs/API.md"

n=0
cd "$work" || exit 1
while IFS= read -r example; do
  n=$((n + 1))
  case "$example" in
    "./camera phone "*) command="ip netns exec $QV_PHONE_NETNS ${example#./camera phone }" ;;
    "./camera exec "*) command=${example#./camera exec } ;;
    *) fail "example $n is neither for the phone nor for the camera: $example" ;;
  esac
  out=$(timeout 120 bash -c "$command" 2>&1 </dev/null)
  rc=$?
  [ $rc = 0 ] || fail "example $n failed ($rc): $example: $out"
  case "$out" in
    *'"error_code"'* | *"Error 4"* | *"Error 5"* | *'"status":"internal error"'*)
      fail "example $n answered an error: $example: $out" ;;
  esac
  case "$example" in
    *" -o "*) ;;
    *) [ -n "$out" ] || fail "example $n answered nothing: $example" ;;
  esac
  echo "api_doc_test: ok: $example"
done <"$work/examples"
echo "api_doc_test: passed, $n examples"
