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
# A phone paired over Bluetooth before the stop (the host-stack stand-in's
# simulated phone, the passkey the network manager hands the real-time
# side) is still bonded after the start: its record in the bond store
# (/tmp/fuse_b/fernwick.json) is as it was, with the keys the camera's own
# are made from, and stays there when a second phone pairs and the daemon
# writes the store anew from what it holds. Between the stop and the start
# the cloud's CA and server certificate are replaced by a pair that ends
# within a day: the start makes a new pair that serves for more than a
# day, which the camera trusts (the second run uploads through it).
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

fail() {
  echo "power_cycle_test: $*" >&2
  echo "---- system-up (start $run) ----" >&2
  cat "$work/logs.$run.out" >&2
  echo "---- yvoDaemon.log (start $run, last 30 lines) ----" >&2
  tail -n 30 "$work/logs.$run/yvoDaemon.log" >&2
  exit 1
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
# pair_phone <address> <connection>: the real-time side asks the network
# manager for an app pairing (its answer carries the passkey the camera
# shows), and the simulated phone connects and pairs with that passkey;
# says the pairing's status (0 paired).
pair_phone() {
  local pin
  wait_for 120 bluetooth_ready || fail "the Bluetooth daemon has not the camera's features 120 s after the start"
  pin=$(camera "$mqtool" request --via /to_qvnet --timeout 30 CAT=10 CMD=PD ARG=hex:0001 SRC=/to_pdtest \
    DST=/to_qvnet | sed -n 's/.*RSPARG=hex:00\([0-9a-f]\{8\}\) .*/\1/p')
  [ -n "$pin" ] || fail "no passkey in the network manager's answer to a pairing request"
  camera python3 - "$1" "$2" "$((16#$pin))" <<'PY'
import socket, sys, time
addr, conn, passkey = sys.argv[1:]
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/tmp/btsim.sock")
s.sendall(("connect %s %s 23\npair %s %s %s\n" % (conn, addr, conn, addr, passkey)).encode())
s.settimeout(1)
seen, end = "", time.time() + 60
while time.time() < end:
    try:
        chunk = s.recv(4096)
    except socket.timeout:
        continue
    if not chunk:
        break
    seen += chunk.decode(errors="replace")
    for line in seen.splitlines():
        if line.startswith("pairing %s " % addr):
            print(line.split()[2])
            sys.exit(0)
sys.exit("no pairing status from the simulated phone: " + seen)
PY
}
# bond <address>: the phone's record in the bond store, with the store's
# identity and encryption roots (the camera's keys are made from them).
bond() {
  camera cat /tmp/fuse_b/fernwick.json 2>/dev/null | python3 -c '
import json, sys
store = json.load(sys.stdin)
found = [w for w in store.get("wl", []) if w.get("addr", "").lower() == sys.argv[1]]
if found:
    print(json.dumps([store.get("ir"), store.get("er"), found[0]], sort_keys=True))' "$1"
}
bonded() { [ -n "$(bond "$1")" ]; }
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
phone1=112233445566
phone2=aabbccddeeff
paired=$(pair_phone "$phone1" 7) || exit 1
[ "$paired" = 0 ] || fail "the phone did not pair: status $paired"
wait_for 30 bonded "$phone1" || fail "the paired phone is not in the bond store"
bond1=$(bond "$phone1")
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
# A CA and server certificate that end within a day, in place of the
# cloud's.
short=$work/short
mkdir -p "$short"
(cd "$short" &&
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=short CA" -keyout ca.key -out ca.pem \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  openssl req -newkey rsa:2048 -nodes -subj "/CN=cloudsim" -keyout server.key -out server.csr &&
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' >server.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile server.ext \
    -out server.pem) >/dev/null 2>&1 || fail "the CA that ends within a day could not be made"
cp "$short/ca.pem" "$short/server.pem" "$short/server.key" "$cloud/"
start --card "$card" --flash "$flash" --cloud "$cloud"

! cmp -s "$cloud/ca.pem" "$short/ca.pem" || fail "the start kept the cloud's CA that ends within a day"
openssl x509 -checkend 86400 -noout -in "$cloud/ca.pem" >/dev/null &&
  openssl x509 -checkend 86400 -noout -in "$cloud/server.pem" >/dev/null &&
  openssl verify -CAfile "$cloud/ca.pem" "$cloud/server.pem" >/dev/null 2>&1 ||
  fail "the start left a CA and server certificate that do not serve for a day"
[ "$(bond "$phone1")" = "$bond1" ] ||
  fail "the phone's bond changed with the start: '$(bond "$phone1")', not '$bond1'"
paired=$(pair_phone "$phone2" 8) || exit 1
[ "$paired" = 0 ] || fail "a second phone did not pair after the start: status $paired"
wait_for 30 bonded "$phone2" || fail "the second phone is not in the bond store"
[ "$(bond "$phone1")" = "$bond1" ] ||
  fail "the bond store written after the start lost the first phone: '$(bond "$phone1")', not '$bond1'"
echo "power_cycle_test: the bond store kept the phone; the CA that ended within a day was made anew"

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
