#!/bin/bash
# The README's first hour and automatic upload by hand, its lines run as a
# user types them, inside one sandbox with the phone's link: the whole
# system booted by system-up as "./camera up --detach" boots it (under
# nohup), then every block of the README from the first hour to the end of
# the upload by hand, in its order, in one shell, from a checkout whose
# "./camera phone" and "./camera exec" reach this sandbox's phone and
# camera and whose build/ and .camera/ are this sandbox's. The first hour
# runs twice: each pass must download the video it took, into the
# checkout's .camera/downloads. Then a burst is taken (docs/API.md's
# multi-shot shutter). The first upload run (a photo, the keys, the home
# network) must upload that photo, the burst and the videos, the second
# run (a photo more, keys 62 and 102 again, which are first set as a new
# start of a camera fresh from the factory leaves them, and key 73 through
# 4 to 1) the new one: the cloud then keeps five media with each one's
# bytes (every photo of the burst) and each one's capture time as its
# first file carries it, key 74 reads 5 after each run as the README says,
# and the supervisor's log has no error.
#
#   upload_recipe_test.sh    (run by qvsandbox --phone)
set -uo pipefail
src=$QV_SOURCE_DIR
build=$QV_BUILD_DIR
logs=${QV_SANDBOX_KEEP_LOG:-/run/qvsandbox}
cloud=${QV_SANDBOX_CLOUD:-$logs/cloud}
work=$(mktemp -d /tmp/upload_recipe.XXXXXX)
card=/tmp/fuse_d/DCIM/100ZELKO

fail() {
  echo "upload_recipe_test: $*" >&2
  echo "---- the README's lines and what they printed (last 40 lines) ----" >&2
  tail -n 40 "$work/recipe.out" >&2 2>/dev/null
  echo "---- yvoDaemon.log (last 40 lines) ----" >&2
  tail -n 40 "$logs/yvoDaemon.log" >&2
  exit 1
}
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

mkdir -p /tmp/fuse_d/DCIM
started=$(date +%s)
nohup "$src/testbed/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
up=$!
trap 'kill $up 2>/dev/null; wait $up 2>/dev/null' EXIT
wait_for 300 grep -qs "camera is up" "$work/up.out" || fail "the camera did not come up: $(cat "$work/up.out")"

# The checkout the lines run in: ./camera phone and exec as in the real
# one, build/ and the card, logs and cloud under .camera/ this sandbox's.
checkout=$work/checkout
mkdir -p "$checkout/.camera"
ln -s "$build" "$checkout/build"
ln -s /tmp/fuse_d "$checkout/.camera/card"
ln -s "$logs" "$checkout/.camera/logs"
ln -s "$cloud" "$checkout/.camera/cloud"
cat >"$checkout/camera" <<'EOF'
#!/bin/bash
case "$1" in
  phone) shift; exec ip netns exec "$QV_PHONE_NETNS" "$@" ;;
  exec) shift; exec "$@" ;;
  *)
    echo "./camera $*" >>"$(dirname "$0")/other-commands"
    echo "camera: ./camera $1 is not part of the recipe" >&2
    exit 2
    ;;
esac
EOF
chmod 0755 "$checkout/camera"

# The blocks from the first hour to the end of the upload by hand (the
# next heading after its title), each in a file of its own: block.1,
# block.2, ...
blocks=$(python3 - "$src/README.md" "$work/block" <<'PY'

import sys
readme, out = sys.argv[1], sys.argv[2]
lines = open(readme).read().split("\n")
start = next(i for i, l in enumerate(lines) if l.startswith("A first hour"))
upload = next(i for i, l in enumerate(lines) if "Automatic upload, by hand" in l)
blocks, block = [], None
for n, line in enumerate(lines[start:], start):
    if line.startswith("```"):
        if block is None:
            block = []
        else:
            blocks.append(block)
            block = None
    elif block is not None:
        block.append(line)
    elif line.startswith("#") and n > upload:
        break
for n, block in enumerate(blocks, 1):
    open("%s.%d" % (out, n), "w").write("\n".join(block) + "\n")
print(len(blocks))
PY
) || fail "the README's recipe cannot be read"
hour=$work/block.1
first=$(grep -l "102 hex:01000000" "$work"/block.* | head -n 1)
second=$(grep -l "73 hex:04000000" "$work"/block.* | head -n 1)
grep -q "shutter?p=1" "$hour" || fail "the README's first block is not the first hour's video"
[ -n "$first" ] && [ -n "$second" ] || fail "the README's recipe has no first run (key 102) or no second run (key 73 = 4)"

# Before the first run the user takes a burst as well, as docs/API.md says:
# multi-shot mode, the shutter held about two seconds. The cloud must take
# it as one medium with all its photos.
cat >"$work/burst" <<'EOF'
./camera phone curl -s 'http://10.5.5.9/qv/qvControl/command/mode?p=2'      # multi-shot mode
./camera phone curl -s 'http://10.5.5.9/qv/qvControl/command/shutter?p=1'   # a burst...
sleep 2
./camera phone curl -s 'http://10.5.5.9/qv/qvControl/command/shutter?p=0'   # ...of about four photos
wait_for 120 '[ -n "$(ls .camera/card/DCIM/*/Z0*.JPG 2>/dev/null)" ] && ! ls -a .camera/card/DCIM/*/ | grep -q "part$"' \
  "no burst after 120 s"
EOF
# Before the second run the card and upload keys read 62 = 255 (no card
# reported, as a new start leaves it) and 102 = 0 (upload off, as on a
# camera fresh from the factory), as for a user who runs the next run's
# lines after a new "./camera up": they must write them again.
cat >"$work/start-keys" <<'EOF'
for key in '62 hex:ff000000' '102 hex:00000000'; do
  $mq request CAT=0 CMD=SC "ARG=csi $key" SRC=/to_me DST=/to_camsim_ctl
done
wait_for 30 '[ "$(csi 62)" = 255 ] && [ "$(csi 102)" = 0 ]' "keys 62 and 102 not as a start leaves them after 30 s"
EOF
# One shell runs every block in turn, as a user types them; after each run
# the test waits for its end and checks the cloud.
completed() { [ "$(grep -c -- '->kYvoState_CompleteStayOn' "$logs/yvoDaemon.log")" -ge "$1" ]; }
# Media in the cloud, and whether every photo's bytes arrived in a part.
# cloudsim writes state.json within about half a second of a change.
cloud_has() {
  python3 - "$cloud/state/state.json" "$cloud/state/parts" "$@" <<'PY'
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
{
  for n in $(seq "$blocks"); do
    block=$work/block.$n
    [ "$block" = "$first" ] && echo "echo '---- a burst'" && cat "$work/burst"
    [ "$block" = "$second" ] && echo "echo '---- keys 62 and 102 as a new start leaves them'" && cat "$work/start-keys"
    echo "echo '---- block $n'"
    cat "$block"
    case $block in
      "$hour") echo "echo '---- block $n again'" && cat "$block" ;;
      "$first") echo "echo '---- after the first run'" && echo "exit_at 1" ;;
      "$second") echo "echo '---- after the second run'" && echo "exit_at 2" ;;
    esac
  done
} >"$work/recipe.sh"
# exit_at <run>: the shell stops there when the run has not ended with
# everything uploaded (its own checks follow outside).
cat >"$work/prelude.sh" <<EOF
cd "$checkout"
exit_at() {
  local deadline=\$((SECONDS + 180))
  until [ "\$(grep -c -- '->kYvoState_CompleteStayOn' "$logs/yvoDaemon.log")" -ge "\$1" ]; do
    [ \$SECONDS -lt \$deadline ] || { echo "run \$1 did not complete"; exit 10; }
    sleep 0.5
  done
  echo "key 74 after run \$1: \$(csi 74)"
}
EOF
timeout 420 bash -c "source '$work/prelude.sh'; source '$work/recipe.sh'" >"$work/recipe.out" 2>&1
rc=$?
[ $rc = 0 ] || fail "the README's lines stopped with status $rc"
# The camera is up from before the first hour to the end.
[ ! -e "$checkout/other-commands" ] || fail "the README's lines ran $(paste -sd, "$checkout/other-commands")"
for video in ZELK0001.MP4 ZELK0002.MP4; do
  cmp -s "$checkout/.camera/downloads/$video" "$card/$video" ||
    fail "the first hour did not download the new $video into the checkout: $(ls -l "$checkout/.camera/downloads")"
done
completed 2 || fail "the second run did not complete"
# The burst's photos follow the videos: Z001 0003 on, then the two photos.
burst=$(cd "$card" && ls Z0010*.JPG 2>/dev/null)
count=$(wc -w <<<"$burst")
[ "$count" -ge 3 ] && [ "$(head -n 1 <<<"$burst")" = Z0010003.JPG ] || fail "no burst Z0010003.JPG...: $(ls "$card")"
photo() { printf 'ZELK%04d.JPG' $((2 + count + $1)); }
wait_for 10 cloud_has 5 "$card/ZELK0001.MP4" "$card/ZELK0002.MP4" "$card/$(photo 1)" "$card/$(photo 2)" \
  $(sed "s|^|$card/|" <<<"$burst") ||
  fail "the cloud does not hold both videos, the burst and both photos: $(cat "$cloud/state/state.json")"
# Each medium reached the cloud with the moment of its capture in
# "captured_at" as its first file carries it: a video the creation time of
# its movie header (UTC), a photo and the burst the EXIF DateTimeOriginal
# of the photo (local time), both as YYYY-MM-DDTHH:MM:SS; and that moment
# lies within this test.
captured=$(python3 - "$cloud/state/state.json" "$card" "$started" "$(date +%s)" <<'PY'
import calendar, json, subprocess, sys, time
state, card, started, ended = json.load(open(sys.argv[1])), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
for medium in sorted(state["media"].values(), key=lambda m: m["filename"]):
    name, got = medium["filename"], medium.get("captured_at")
    path = "%s/%s" % (card, name)
    if name.endswith(".MP4"):
        stamp = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=creation_time",
                                "-of", "default=nw=1:nk=1", path], capture_output=True, text=True).stdout
        want = stamp.strip()[:19]
        at = calendar.timegm(time.strptime(want, "%Y-%m-%dT%H:%M:%S")) if want else 0
    else:
        stamp = subprocess.run(["exiftool", "-s3", "-d", "%Y-%m-%dT%H:%M:%S", "-ExifIFD:DateTimeOriginal", path],
                               capture_output=True, text=True).stdout
        want = stamp.strip()
        at = time.mktime(time.strptime(want, "%Y-%m-%dT%H:%M:%S")) if want else 0
    ok = got == want and started <= at <= ended
    print("%s %s captured_at %r, the file's capture time %r" % ("ok" if ok else "WRONG", name, got, want))
PY
)
[ -n "$captured" ] && ! grep -qv '^ok ' <<<"$captured" ||
  fail "the media did not reach the cloud with their capture times:
$captured"
[ "$(grep -c '^key 74 after run [12]: 5$' "$work/recipe.out")" = 2 ] ||
  fail "key 74 does not read 5 after each run: $(grep '^key 74' "$work/recipe.out")"
[ ! -e "$card/$(photo 3)" ] || fail "a release took a photo"
! grep -- '\[ERROR\]' "$logs/yvoDaemon.log" || fail "the supervisor logged errors in runs where everything was uploaded"
printf '%s\n' "$captured"
echo "upload_recipe_test: passed"
