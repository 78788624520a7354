#!/bin/bash
# The first hour of a newcomer, inside one sandbox with the phone's link:
# the whole system booted by system-up, then from the phone a video taken
# (shutter on and off), found in the media list, downloaded whole and with a
# resumed range and opened by ffprobe, with the duration the media database
# reports; then a photo whose EXIF comes back through the metadata path.
#
#   phone_camera_test.sh    (run by qvsandbox --phone)
set -uo pipefail
src=$QV_SOURCE_DIR
work=$(mktemp -d /tmp/phone_camera.XXXXXX)
camera=http://$QV_CAMERA_ADDR

fail() {
  echo "phone_camera_test: $*" >&2
  echo "---- system-up ----" >&2
  cat "$work/up.out" >&2
  exit 1
}

phone() { ip netns exec "$QV_PHONE_NETNS" "$@"; }
# A GET from the phone; the body on standard output, a failure on an HTTP error.
get() { phone curl -sS --fail --max-time 60 "$camera$1"; }

# wait_for <seconds> <command...>: until the command succeeds.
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
wait_for 300 grep -q "camera is up" "$work/up.out" || fail "the camera did not come up"
grep -q "Ctrl-C" "$work/up.out" && fail "a detached start tells to press Ctrl-C"
grep -q "camera down stops" "$work/up.out" || fail "a detached start does not say how to stop it"

# A video: video mode, shutter on, about two seconds, shutter off.
get "/qv/qvControl/command/mode?p=0" >/dev/null || fail "video mode was refused"
get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "shutter on was refused"
recording() { [ "$(get /qv/qvControl/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["status"]["10"])')" = 1 ]; }
wait_for 30 recording || fail "the camera does not report that it records"
sleep 2
get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "shutter off was refused"

listed() { get /qv/qvMediaList >"$work/list.json" && grep -q "$1" "$work/list.json"; }
wait_for 180 listed ZELK0001.MP4 || fail "the video is not in the media list: $(cat "$work/list.json")"
size=$(python3 -c '
import json, sys
for d in json.load(open(sys.argv[1]))["media"]:
    for f in d["fs"]:
        if f["n"] == "ZELK0001.MP4":
            print(f["s"])' "$work/list.json")
[ -n "$size" ] && [ "$size" -gt 0 ] || fail "the media list gives no size of the video"

video=/videos/DCIM/100ZELKO/ZELK0001.MP4
get "$video" >"$work/whole.mp4" || fail "the video could not be downloaded"
[ "$(stat -c %s "$work/whole.mp4")" = "$size" ] || fail "the download has $(stat -c %s "$work/whole.mp4") bytes, the list says $size"
cmp -s "$work/whole.mp4" /tmp/fuse_d/DCIM/100ZELKO/ZELK0001.MP4 || fail "the download differs from the card's file"
# A download broken off after 100000 bytes and resumed from there.
head -c 100000 "$work/whole.mp4" >"$work/resumed.mp4"
phone curl -sS --fail --max-time 60 -C - -o "$work/resumed.mp4" "$camera$video" || fail "the resumed download failed"
cmp -s "$work/whole.mp4" "$work/resumed.mp4" || fail "the resumed download differs from the whole one"

probe=$(ffprobe -v error -show_entries format=duration:stream=codec_name -of default=nw=1 "$work/whole.mp4") ||
  fail "ffprobe cannot open the video"
grep -q codec_name=h264 <<<"$probe" && grep -q codec_name=aac <<<"$probe" || fail "not H.264 and AAC: $probe"
seconds=$(sed -n 's/^duration=//p' <<<"$probe")
python3 -c "import sys; sys.exit(0 if 1.5 <= float(sys.argv[1]) <= 30 else 1)" "$seconds" ||
  fail "the video lasts $seconds s"
# The media database answers the real duration, in milliseconds.
dur=$(get "/qv/qvMediaMetadata?t=dur&p=100ZELKO/ZELK0001.MP4") || fail "no duration from the metadata path"
python3 -c '
import json, sys
d = json.loads(sys.argv[1])
ms = int(d.get("dur", d.get("duration", -1)))
sys.exit(0 if abs(ms - float(sys.argv[2]) * 1000) < 1000 or abs(ms - float(sys.argv[2])) < 1 else 1)' \
  "$dur" "$seconds" || fail "the duration answered ($dur) is not the file's ($seconds s)"
echo "phone_camera_test: video of $size bytes, $seconds s by ffprobe, metadata path: $dur"
for companion in LRV THM; do
  [ -s /tmp/fuse_d/DCIM/100ZELKO/ZELK0001.$companion ] || fail "the video has no $companion"
done

# A photo, and its EXIF through the metadata path.
get "/qv/qvControl/command/mode?p=1" >/dev/null || fail "photo mode was refused"
get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "the photo shutter was refused"
wait_for 180 listed ZELK0002.JPG || fail "the photo is not in the media list: $(cat "$work/list.json")"
exif=$(get "/qv/qvMediaMetadata?t=exif&p=100ZELKO/ZELK0002.JPG") || fail "no EXIF from the metadata path"
grep -q '"Make":"Zelko"' <<<"$exif" && grep -q '"Software":"' <<<"$exif" || fail "the EXIF lacks the maker's: $exif"
echo "phone_camera_test: EXIF $exif" | cut -c1-200
get "/qv/qvMediaMetadata?t=scr&p=100ZELKO/ZELK0002.JPG" >"$work/screennail.jpg" || fail "no screennail"
[ "$(head -c 2 "$work/screennail.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the screennail is not a JPEG"
echo "phone_camera_test: passed"
