#!/bin/bash
# The first hour of a newcomer, inside one sandbox with the phone's link:
# the whole system booted by system-up, then from the phone a video taken
# (shutter on and off), found in the media list, downloaded whole and with a
# resumed range and opened by ffprobe, with the duration the media database
# reports; then photos, each pressed and released, whose EXIF, screennail
# and EXIF thumbnail come back through the metadata path; then a burst,
# one group of the media list whose first photo has them too; then the
# deletes of the newest medium and of every medium.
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
"$src/testbed/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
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
# What the media database tells of the video is what the file holds: its
# picture size and frame rate.
info=$(get "/qv/qvMediaMetadata?t=videoinfo&p=100ZELKO/ZELK0001.MP4") || fail "no video information"
stream=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate -of json "$work/whole.mp4")
python3 -c '
import json, sys
from fractions import Fraction
info, stream = json.loads(sys.argv[1]), json.loads(sys.argv[2])["streams"][0]
told = (int(info["w"]), int(info["h"]), Fraction(info["fps"]) / Fraction(info.get("fps_denom", "1")))
held = (stream["width"], stream["height"], Fraction(stream["r_frame_rate"]))
sys.exit(0 if told == held else "told %s, the file holds %s" % (told, held))' "$info" "$stream" ||
  fail "the video information ($info) is not the file's ($stream)"
for companion in LRV THM; do
  [ -s /tmp/fuse_d/DCIM/100ZELKO/ZELK0001.$companion ] || fail "the video has no $companion"
done

# Two photos, each with the shutter pressed and released as the README
# does it: a release takes no photo, and every photo is a medium of its own
# (its own capture time, its own picture, so its own identity).
get "/qv/qvControl/command/mode?p=1" >/dev/null || fail "photo mode was refused"
for photo in ZELK0002.JPG ZELK0003.JPG; do
  get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "the photo shutter was refused"
  get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the photo shutter's release was refused"
  wait_for 180 listed $photo || fail "the photo $photo is not in the media list: $(cat "$work/list.json")"
done
photos() { ls /tmp/fuse_d/DCIM/100ZELKO/ | grep -c 'JPG$'; }
settled() { ! ls -a /tmp/fuse_d/DCIM/100ZELKO/ | grep -q '\.part$'; }
sleep 2
wait_for 60 settled || fail "the camera still writes: $(ls -a /tmp/fuse_d/DCIM/100ZELKO/)"
[ "$(photos)" = 2 ] || fail "two presses left $(photos) photos: $(ls /tmp/fuse_d/DCIM/100ZELKO/)"
zumis=$("$QV_BUILD_DIR/tools/zumi/zumi" /tmp/fuse_d/DCIM/100ZELKO/ZELK000[23].JPG) || fail "no media ids: $zumis"
[ "$(awk '{print $1}' <<<"$zumis" | sort -u | wc -l)" = 2 ] || fail "two photos are one medium: $zumis"
taken() { exiftool -s3 -DateTimeOriginal -SubSecTimeOriginal "/tmp/fuse_d/DCIM/100ZELKO/$1" | paste -sd.; }
[ "$(taken ZELK0002.JPG)" != "$(taken ZELK0003.JPG)" ] || fail "two photos have one capture time: $(taken ZELK0002.JPG)"

exif=$(get "/qv/qvMediaMetadata?t=exif&p=100ZELKO/ZELK0002.JPG") || fail "no EXIF from the metadata path"
grep -q '"Make":"Zelko"' <<<"$exif" && grep -q '"Software":"' <<<"$exif" || fail "the EXIF lacks the maker's: $exif"
echo "phone_camera_test: EXIF $exif" | cut -c1-200
get "/qv/qvMediaMetadata?t=scr&p=100ZELKO/ZELK0002.JPG" >"$work/screennail.jpg" || fail "no screennail"
[ "$(head -c 2 "$work/screennail.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the screennail is not a JPEG"
# Without a kind the photo's EXIF thumbnail, as the card's file holds it.
get "/qv/qvMediaMetadata?p=100ZELKO/ZELK0002.JPG" >"$work/thumbnail.jpg" || fail "no EXIF thumbnail"
exiftool -b -ThumbnailImage /tmp/fuse_d/DCIM/100ZELKO/ZELK0002.JPG >"$work/card-thumbnail.jpg"
[ -s "$work/card-thumbnail.jpg" ] && cmp -s "$work/thumbnail.jpg" "$work/card-thumbnail.jpg" ||
  fail "the thumbnail answered is not the photo's EXIF thumbnail"

# A burst: multi-shot mode, shutter on, about two seconds, shutter off. Its
# photos (numbered on from the last photo) are one group in the media list,
# and each has the EXIF, thumbnail and screennail of a photo.
get "/qv/qvControl/command/mode?p=2" >/dev/null || fail "multi-shot mode was refused"
get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "the multi-shot shutter was refused"
sleep 2
get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the multi-shot shutter's release was refused"
wait_for 180 listed '"g":' || fail "no group in the media list: $(cat "$work/list.json")"
sleep 2
wait_for 60 settled || fail "the camera still writes: $(ls -a /tmp/fuse_d/DCIM/100ZELKO/)"
get /qv/qvMediaList >"$work/list.json" || fail "no media list"
group=$(python3 -c '
import json, os, sys
entries = [f for d in json.load(open(sys.argv[1]))["media"] for f in d["fs"]]
groups = [f for f in entries if "g" in f]
card = sorted(n for n in os.listdir("/tmp/fuse_d/DCIM/100ZELKO") if n.startswith("Z0") and n.endswith(".JPG"))
if len(groups) != 1:
    sys.exit("%d groups" % len(groups))
g = groups[0]
if any(f["n"].startswith("Z0") for f in entries if "g" not in f):
    sys.exit("a photo of the burst is listed alone")
want = {"n": "Z0010004.JPG", "g": "1", "b": "4", "l": str(3 + len(card)), "t": "b", "m": []}
if any(g.get(k) != v for k, v in want.items()) or not 3 <= len(card) <= 30 or card[0] != g["n"]:
    sys.exit("the group %s, the card %s" % (g, card))
print(g["n"])' "$work/list.json") || fail "the burst is not one group of the media list: $group"
get "/qv/qvMediaMetadata?p=100ZELKO/$group" >"$work/group-thumbnail.jpg" || fail "no thumbnail of the burst's first photo"
exiftool -b -ThumbnailImage "/tmp/fuse_d/DCIM/100ZELKO/$group" >"$work/card-group-thumbnail.jpg"
[ -s "$work/card-group-thumbnail.jpg" ] && cmp -s "$work/group-thumbnail.jpg" "$work/card-group-thumbnail.jpg" ||
  fail "the thumbnail answered is not the burst photo's EXIF thumbnail"
get "/qv/qvMediaMetadata?t=scr&p=100ZELKO/$group" >"$work/group-screennail.jpg" || fail "no screennail of the burst"
[ "$(head -c 2 "$work/group-screennail.jpg" | od -An -tx1 | tr -d ' ')" = ffd8 ] || fail "the burst's screennail is not a JPEG"
exif=$(get "/qv/qvMediaMetadata?t=exif&p=100ZELKO/$group") || fail "no EXIF of the burst"
grep -q '"Make":"Zelko"' <<<"$exif" || fail "the burst's EXIF lacks the maker's: $exif"
echo "phone_camera_test: burst $group, $(ls /tmp/fuse_d/DCIM/100ZELKO | grep -c '^Z0.*JPG$') photos"

# The deletes of whole media: the newest medium (the burst, every photo of
# it), then the newest again (the second photo), then every medium (the
# video with its LRV and THM, the first photo).
on_card() { ls /tmp/fuse_d/DCIM/100ZELKO/ | paste -sd' '; }
get /qv/qvControl/command/storage/delete/last >/dev/null || fail "delete/last was refused"
[ "$(on_card)" = "ZELK0001.LRV ZELK0001.MP4 ZELK0001.THM ZELK0002.JPG ZELK0003.JPG" ] ||
  fail "delete/last did not take the burst alone: $(on_card)"
get /qv/qvMediaList >"$work/list.json" && ! grep -q '"g":' "$work/list.json" ||
  fail "the media list still shows the burst: $(cat "$work/list.json")"
get /qv/qvControl/command/storage/delete/last >/dev/null || fail "delete/last was refused"
[ "$(on_card)" = "ZELK0001.LRV ZELK0001.MP4 ZELK0001.THM ZELK0002.JPG" ] ||
  fail "delete/last did not take the newest photo: $(on_card)"
get /qv/qvControl/command/storage/delete/all >/dev/null || fail "delete/all was refused"
[ -z "$(on_card)" ] || fail "delete/all left $(on_card)"
get /qv/qvMediaList >"$work/list.json" && ! grep -q '"n":' "$work/list.json" ||
  fail "the media list still shows media: $(cat "$work/list.json")"
echo "phone_camera_test: passed"
