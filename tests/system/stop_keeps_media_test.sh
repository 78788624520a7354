#!/bin/bash
# A stop keeps the video being written, as a camera switched off closes its
# files first: the whole system started as ./camera up starts it (qvsandbox
# with system-up, on a card of this test's own), a video taken from the
# phone, the camera stopped as ./camera down stops it (SIGTERM to the
# sandbox's process 1), and the next start's media list, read by the phone,
# has the video, which ffprobe reads whole. One row per moment of the stop:
# at once after the shutter's release (the video is being written), while
# the camera records (the stop ends the recording as a release does), and
# while it records a video with the camera put in photo mode since (the
# stop ends the recording whatever the mode). Each start but the first
# checks the row before it, so three rows take four starts. The first start
# finds on the card what a stop or a kill leaves of media not finished, and
# removes that and nothing else. Last, a stop whose wait the writing
# outlasts keeps nothing of that video.
#
#   stop_keeps_media_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
work=$(mktemp -d /tmp/stop_keeps_media.XXXXXX)
chmod 0755 "$work"
card=$work/card
"$src/testbed/sandbox/make-card" "$card"
# shellcheck source=camera_runs.sh
. "$src/tests/system/camera_runs.sh"

fail() {
  echo "stop_keeps_media_test: $*" >&2
  local logs=$work/logs.$run
  echo "---- system-up (run $run) ----" >&2
  cat "$logs.out" >&2
  if [ $run -gt 1 ]; then
    echo "---- camsim.log of the run before (last 20 lines) ----" >&2
    tail -n 20 "$work/logs.$((run - 1))/camsim.log" >&2
  fi
  exit 1
}

# status <id>...: fields of the camera's status, one request for all.
status() {
  get /qv/qvControl/status |
    python3 -c 'import json,sys; s=json.load(sys.stdin)["status"]; print(" ".join(str(s[i]) for i in sys.argv[1:]))' "$@"
}
recording() { [ "$(status 10)" = 1 ]; }

# check <video> <seconds>: the phone's media list has the video with its
# size, and the download is a whole movie of H.264 and AAC that lasts at
# least the 1.5 s the test waits for and at most <seconds>, the time from
# just before the shutter was pressed to the end of the stop (the test's
# own clock: the requests and the stop take longer on loaded cores, and
# the video with them).
check() {
  local name=$1 most=$2 list size probe seconds
  list=$(get /qv/qvMediaList) || fail "no media list"
  size=$(python3 -c '
import json, sys
for d in json.loads(sys.argv[1])["media"]:
    for f in d["fs"]:
        if f["n"] == sys.argv[2]:
            print(f["s"])' "$list" "$name")
  [ -n "$size" ] || fail "$name is not in the media list after the stop: $list ($(ls -a "$card/DCIM/100ZELKO"))"
  get "/videos/DCIM/100ZELKO/$name" >"$work/video.mp4" || fail "$name could not be downloaded"
  [ "$(stat -c %s "$work/video.mp4")" = "$size" ] || fail "the download of $name is not the size the list gives"
  probe=$(ffprobe -v error -count_packets -show_entries format=duration:stream=codec_name,nb_read_packets \
            -of default=nw=1 "$work/video.mp4" 2>&1) || fail "ffprobe cannot read $name: $probe"
  if ! grep -q "^codec_name=h264" <<<"$probe" || ! grep -q "^codec_name=aac" <<<"$probe"; then
    fail "$name is not H.264 and AAC: $probe"
  fi
  grep -qv "=" <<<"$probe" && fail "ffprobe found faults in $name: $probe"
  seconds=$(sed -n 's/^duration=//p' <<<"$probe")
  python3 -c "import sys; sys.exit(0 if 1.5 <= float(sys.argv[1]) <= float(sys.argv[2]) else 1)" "$seconds" "$most" ||
    fail "$name lasts $seconds s, not between 1.5 s and the $most s from the shutter to the end of the stop"
  for companion in LRV THM; do
    [ -s "$card/DCIM/100ZELKO/${name%.MP4}.$companion" ] || fail "$name has no $companion"
  done
  echo "stop_keeps_media_test: $name kept, $size bytes, $seconds s"
}

# What a stop or a kill leaves of media not finished (a video the stop's
# wait was too short for, a series, a transcode), and files of the same
# card that are no such thing.
folder=$card/DCIM/100ZELKO
mkdir -p "$folder"
unfinished=(.ZELK0020.MP4.part .ZELK0020.LRV.part .ZELK0020.THM.part .ZELK0020.MP4.part.new .Z0010021.JPG.part
            ZTRN0019.MP4.part.mp4)
kept=(notes.txt .ZELK0020.MP4.partial)
for name in "${unfinished[@]}" "${kept[@]}"; do echo bytes >"$folder/$name"; done
echo bytes >"$card/MISC/.ZELK0020.MP4.part"

# Each row: what the shutter does before the stop, and what is checked.
cases=("release|at once after the shutter's release" "recording|while the camera records"
       "photo mode|while the camera records, put in photo mode since")
start --card "$card"
for name in "${unfinished[@]}"; do
  [ ! -e "$folder/$name" ] || fail "the start left $name, unfinished, on the card"
done
for name in "${kept[@]}"; do
  [ -e "$folder/$name" ] || fail "the start removed $name, not an unfinished medium"
done
[ -e "$card/MISC/.ZELK0020.MP4.part" ] || fail "the start removed MISC/.ZELK0020.MP4.part, outside the media folders"
rm -f "${kept[@]/#/$folder/}"
echo "stop_keeps_media_test: the start removed ${#unfinished[@]} unfinished files and kept the rest"
number=0
for row in "${cases[@]}"; do
  IFS='|' read -r shutter what <<<"$row"
  number=$((number + 1))
  video=ZELK000$number.MP4
  get "/qv/qvControl/command/mode?p=0" >/dev/null || fail "video mode was refused"
  pressed=$EPOCHREALTIME
  get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "shutter on was refused"
  wait_for 30 recording || fail "the camera does not report that it records"
  if [ "$shutter" = "photo mode" ]; then
    # The mode change and the status read add to the video's length on
    # loaded cores; it stays well within the stop's wait.
    get "/qv/qvControl/command/mode?p=1" >/dev/null || fail "photo mode was refused"
    # Photo mode (status 43) and recording (10).
    now=$(status 43 10)
    [ "$now" = "1 1" ] || fail "the camera is not in photo mode and recording (status 43 and 10: $now)"
  fi
  # Two seconds of video at least, also where the requests above are quick
  # (the check wants 1.5 s).
  sleep 2
  if [ "$shutter" = release ]; then
    get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "shutter off was refused"
  fi
  # The video is not on the card yet: the stop comes while it is written.
  [ ! -e "$card/DCIM/100ZELKO/$video" ] || fail "$video was on the card before the stop $what"
  stopped=$SECONDS
  stop || fail "the camera did not stop within 90 s $what"
  most=$(python3 -c "import sys; print(float(sys.argv[2]) - float(sys.argv[1]))" "$pressed" "$EPOCHREALTIME")
  echo "stop_keeps_media_test: the stop $what took $((SECONDS - stopped)) s"
  start --card "$card"
  check "$video" "$most"
done
stopped=$SECONDS
stop || fail "the camera did not stop within 90 s"
echo "stop_keeps_media_test: the stop with nothing being written took $((SECONDS - stopped)) s"

# A video whose writing outlasts the stop's wait (here none: camsim waits
# 0 ms) is not kept: camsim ends its writer and removes what it wrote
# before it ends itself, and the card holds the kept media and nothing of
# that video, no hidden unfinished file either (the next start would remove
# those: a camera that never starts again would keep them). The stop comes
# once the writer has begun the movie's file, and long before it can end
# (the writing of 6 s of video takes seconds).
QV_CAMSIM_STOP_WAIT_MS=0 start --card "$card"
before=$(ls -A "$folder")
get "/qv/qvControl/command/mode?p=0" >/dev/null || fail "video mode was refused"
get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "shutter on was refused"
wait_for 30 recording || fail "the camera does not report that it records"
sleep 6
get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "shutter off was refused"
begun() { compgen -G "$folder/.ZELK*.MP4.part" >/dev/null; }
for _ in $(seq 1200); do begun && break; sleep 0.05; done
begun || fail "the writer did not begin the movie's file within a minute: $(ls -A "$folder" | tr '\n' ' ')"
stop || fail "the camera did not stop within 90 s, its wait 0 ms"
grep -q "camsim STOP [0-9]* media still being written after 0 ms, not kept" "$work/logs.$run/camsim.log" ||
  fail "camsim did not say that the video being written was not kept: $(tail -n 5 "$work/logs.$run/camsim.log")"
after=$(ls -A "$folder")
[ "$after" = "$before" ] ||
  fail "the stop past its wait left on the card: $(comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
echo "stop_keeps_media_test: the stop past its wait kept nothing of the video being written"
echo "stop_keeps_media_test: passed"
