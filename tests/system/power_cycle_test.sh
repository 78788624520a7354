#!/bin/bash
# A stop and a start keep what a camera keeps switched off: the whole
# system started as ./camera up starts it (qvsandbox with system-up, on a
# card, a flash and a cloud folder of this test's own), stopped as
# ./camera down stops it, and started again. Before the stop the phone
# sets a setting (2 to 9) and the access point's name, the camera's
# certificate is read through the certificate exchange and the key store's
# files are read, and a photo goes to the cloud in an upload run started by
# hand as the README starts one (the card usable, automatic upload on, a
# trigger, the home network joined). After the start the setting, the
# name, automatic upload (key 102, kept by the network manager) and the
# certificate and key store with the device token are as they were, the
# card's key 62, which a camera keeps only until it is switched on again,
# reads 255 again, and a second run, with a new photo and only keys 62 and
# 73 written, logs in with the kept device token and sends only the new
# photo: the cloud still holds the first one under its id. The media
# database's upload states, read through the camera's own client (the
# histogram the new-media check counts), are after the start as they were
# before the stop: the photo uploaded before is not new again.
#
#   power_cycle_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
mqtool=$build/tools/mqtool/mqtool
dbclient=$build/tools/qvMediaRTOSDBTestApp/qvMediaRTOSDBTestApp
# Under the host's /tmp, as a checkout may be: the sandbox binds the
# folders back.
work=$(mktemp -d /tmp/power_cycle.XXXXXX)
chmod 0755 "$work"
card=$work/card
flash=$work/flash
cloud=$work/cloud
"$src/testbed/sandbox/make-card" "$card"
# shellcheck source=camera_runs.sh
. "$src/tests/system/camera_runs.sh"
cleanup() {
  [ -z "$pid" ] || stop
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "power_cycle_test: $*" >&2
  echo "---- system-up (start $run) ----" >&2
  cat "$work/logs.$run.out" >&2
  echo "---- yvoDaemon.log (start $run, last 30 lines) ----" >&2
  tail -n 30 "$work/logs.$run/yvoDaemon.log" >&2
  exit 1
}

# As ./camera exec runs a command.
camera() { nsenter -t "$init" -U -m -u -i -n -p -- "$@"; }
get() { phone curl -sS --fail --max-time 60 "http://10.5.5.9$1"; }

# csi_hex <key>: the value of a CSI key read through the network manager, in
# hexadecimal (its answer is the key, four bytes of length and the value);
# csi <key>: its first byte as a number.
csi_hex() {
  camera "$mqtool" request --via /to_qvnet CAT=18 CMD=ci "ARG=hex:$(printf %02x "$1")" CONTEXT=hex:0001 \
    SRC=/to_me DST=/to_qvnet | sed -n 's/.*RSPARG=hex:.\{12\}\([0-9a-f]*\).*/\1/p'
}
csi() {
  local v
  v=$(csi_hex "$1")
  [ -n "$v" ] && echo $((16#${v:0:2}))
}
# named <name>: the access point's name (key 14, a text that may end in
# its zero) is the name.
named() {
  local v
  v=$(csi_hex 14)
  [ "${v%00}" = "$(printf %s "$1" | od -An -tx1 | tr -d ' \n')" ]
}
# keys <key> <bytes>...: the simulated camera writes CSI keys.
keys() {
  while [ $# -gt 0 ]; do
    camera "$mqtool" request CAT=0 CMD=SC "ARG=csi $1 $2" SRC=/to_me DST=/to_camsim_ctl >/dev/null ||
      fail "key $1 could not be written"
    shift 2
  done
}
setting() { get /qv/qvControl/status | python3 -c 'import json, sys; print(json.load(sys.stdin)["settings"][sys.argv[1]])' "$1"; }
certificate() {
  camera curl -sS --max-time 60 'http://127.0.0.1:8000/qv/qvCert?t=getcert&protocol_version=1&type=cam&token=t1&st_SN=x' |
    python3 -c 'import json, sys; print(json.load(sys.stdin)["cert"]["data"])'
}
# Every file of the key store, with its bytes' hash, as the camera has it.
keystore() { camera sh -c 'cd /tmp/fuse_b/s 2>/dev/null && find . -type f -print0 | sort -z | xargs -0 -r sha256sum'; }
# upload_states: the media database's histogram of upload states as the
# camera's client reads it, "STATE:COUNT" for each state some medium is in.
upload_states() {
  camera "$dbclient" hist | sed -n 's/.*BIN \([0-9]*\): COUNT \([1-9][0-9]*\)$/\1:\2/p' | tr '\n' ' '
}
cloud_state() { camera curl -sS --max-time 60 --cacert "$cloud/ca.pem" https://127.0.0.1:8443/_sim/state; }
photos() { find "$card/DCIM" -name '*.JPG' | sort; }
more_photos() { [ "$(photos | wc -l)" -gt "$1" ]; }

# photo: takes a photo from the phone and waits until it is on the card;
# says the new photo's path.
photo() {
  local before
  before=$(photos | wc -l)
  get "/qv/qvControl/command/mode?p=1" >/dev/null &&
    get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
    get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the photo was refused"
  wait_for 120 more_photos "$before" || fail "no new photo on the card after 120 s"
  photos | tail -n 1
}

# upload_run <key> <bytes>...: the keys written before the trigger, then the
# trigger (key 73), and the home network joined once the supervisor asks
# for it; the run must end with everything uploaded (key 74 reads 5).
asked_or_ended() { [ "$(csi 84)" = 1 ] || [[ " 5 6 7 9 12 " == *" $(csi 74) "* ]]; }
ended() { [[ " 5 6 7 9 12 " == *" $(csi 74) "* ]]; }
upload_run() {
  keys "$@" 73 hex:01000000
  wait_for 120 asked_or_ended || fail "no request for the home network after 120 s (key 74: $(csi 74))"
  [ "$(csi 84)" = 1 ] || fail "no request for the home network: the run ended, key 74 reads $(csi 74)"
  camera "$mqtool" send --via /to_qvnet CAT=12 CMD=WA ARG=hex:0300 RCSSID=home SRC=/to_ath DST=/to_qvnet >/dev/null ||
    fail "the home network could not be reported"
  wait_for 240 ended || fail "the upload run did not end after 240 s (key 74: $(csi 74))"
  [ "$(csi 74)" = 5 ] || fail "the upload run did not upload everything: key 74 reads $(csi 74)"
}

start --card "$card" --flash "$flash" --cloud "$cloud"
get /qv/qvControl/setting/2/9 >/dev/null || fail "setting 2 could not be set"
[ "$(setting 2)" = 9 ] || fail "setting 2 reads $(setting 2) once set to 9"
get '/qv/qvControl/command/wireless/ap/ssid?ssid=powercycle' >/dev/null || fail "the access point's name was refused"
wait_for 30 named powercycle || fail "the access point's name (key 14) reads $(csi_hex 14)"
cert=$(certificate)
[ -n "$cert" ] || fail "no certificate from the certificate exchange"
store=$(keystore)
[ -n "$store" ] || fail "no key store in /tmp/fuse_b/s"
first=$(photo) || exit 1
upload_run 62 hex:00000000 102 hex:01000000
before=$(cloud_state) || fail "the cloud's state cannot be read"
python3 -c 'import json, sys; s = json.loads(sys.argv[1]); sys.exit(0 if len(s["media"]) == 1 else 1)' "$before" ||
  fail "the cloud does not hold one medium after the first run: $before"
sent=$(wc -l <"$cloud/state/requests.jsonl")
echo "power_cycle_test: the first run uploaded $first"
# The one medium, uploaded: in one state, and not one the new-media check
# counts as new (0, 3 or 4).
states=$(upload_states)
[[ "$states" =~ ^[0-9]+:1\ $ ]] && [[ ! "$states" =~ ^[034]: ]] ||
  fail "the media database's upload states after the first run: '$states', not one medium uploaded"

stopped=$SECONDS
stop || fail "the camera did not stop within 90 s"
echo "power_cycle_test: the stop took $((SECONDS - stopped)) s"
start --card "$card" --flash "$flash" --cloud "$cloud"

[ "$(setting 2)" = 9 ] || fail "setting 2 reads $(setting 2) after the start, not the 9 it was set to"
named powercycle || fail "the access point's name (key 14) reads $(csi_hex 14) after the start"
[ "$(csi 102)" = 1 ] || fail "automatic upload (key 102) reads $(csi 102) after the start, not the 1 it held"
[ "$(csi 62)" = 255 ] || fail "the card's key 62 reads $(csi 62) after the start, not 255"
[ "$(certificate)" = "$cert" ] || fail "the camera's certificate changed with the start"
[ "$(keystore)" = "$store" ] || fail "the key store changed with the start: $(keystore)"
[ "$(upload_states)" = "$states" ] ||
  fail "the media database's upload states read '$(upload_states)' after the start, not the '$states' of before"
echo "power_cycle_test: the setting, the name, key 102, the certificate, the key store and the upload states kept"

# The second run: key 102 is not written again.
second=$(photo) || exit 1
upload_run 62 hex:00000000
after=$(cloud_state) || fail "the cloud's state cannot be read"
python3 - "$before" "$after" <<'PY' || fail "the cloud after the second run: $after"
import json, sys
before, after = (json.loads(a) for a in sys.argv[1:])
if not set(before["media"]) <= set(after["media"]):
    sys.exit("the cloud does not hold the first run's medium under its id")
if len(after["media"]) != 2:
    sys.exit("the cloud holds %d media, not 2" % len(after["media"]))
PY
python3 - "$cloud/state/requests.jsonl" "$sent" "$first" "$second" <<'PY' || fail "the second run did not send only the new photo"
import hashlib, json, sys
log, sent, first, second = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
since = [json.loads(line) for line in open(log).read().splitlines()[sent:]]
bodies = {r.get("body_sha256") for r in since}
def sha(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()
if sha(first) in bodies:
    sys.exit("the second run sent the first photo again")
if sha(second) not in bodies:
    sys.exit("the second run did not send the new photo")
PY
echo "power_cycle_test: the second run sent only $second"
stop || fail "the camera did not stop within 90 s"
echo "power_cycle_test: passed"
