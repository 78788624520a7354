#!/bin/bash
# A factory reset from the phone makes the camera as it left the factory,
# and a stop and a start keep it so: the whole system started as ./camera up
# starts it (qvsandbox with system-up, on a card and a flash of this test's
# own). A phone pairs over Bluetooth LE (the host-stack stand-in's phone on
# its socket, in the pairing the camera starts with "PD") and its bond lands
# in the Bluetooth daemon's bond store; the phone sets a setting (2 to 9)
# and the access point's name, automatic upload (key 102) is turned on and
# a photo is taken. Then command/system/factory_reset through the phone's
# HTTP API: the setting, the name and key 102 are the factory's again, and
# the bond store is gone; the media list, read at once, still lists the
# photo. The network manager's countdown then ends with /sbin/reboot, and
# the camera restarts by itself, as a camera does: once it is up again the
# setting, the name and key 102 are still the factory's, the new bond store
# holds no phone (it must pair anew), and the card and the media list hold
# the photo they held. After a stop and a start the same holds.
#
#   factory_reset_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
mqtool=$build/tools/mqtool/mqtool
# Under the host's /tmp, as a checkout may be: the sandbox binds the
# folders back.
work=$(mktemp -d /tmp/factory_reset.XXXXXX)
chmod 0755 "$work"
card=$work/card
flash=$work/flash
bonds=$flash/fuse_b/fernwick.json
phone_addr=112233445566
"$src/testbed/sandbox/make-card" "$card"
# shellcheck source=camera_runs.sh
. "$src/tests/system/camera_runs.sh"

fail() {
  echo "factory_reset_test: $*" >&2
  echo "---- system-up (start $run) ----" >&2
  cat "$work/logs.$run.out" >&2
  echo "---- the reset's lines in the system log (start $run) ----" >&2
  grep -a -i "factory\|reset\|camsim ASK\|camsim ANSWER\|pairing" "$work/logs.$run/syslog.log" 2>/dev/null | tail -n 40 >&2
  exit 1
}

# key_name: the access point's name in key 14, without the zero it may end
# in; name: the name the network manager's configuration gives the access
# point, from its "ap" answer ({0, 4, up, default password, 0, n, name});
# both in hexadecimal. A factory reset keeps key 14 as it was until the
# next start, which takes the name from the configuration.
key_name() {
  local v
  v=$(csi_hex 14)
  echo "${v%00}"
}
name() {
  camera "$mqtool" request --via /to_qvnet CAT=10 CMD=ap ARG=hex: SRC=/to_me DST=/to_qvnet |
    sed -n 's/.*RSPARG=hex:.\{12\}\([0-9a-f]*\).*/\1/p'
}
named() { [ "$(name)" = "$1" ] && [ "$(key_name)" = "$1" ]; }
configured() { [ "$(name)" = "$1" ]; }
# The simulated camera's own value of a setting, through its control mailbox.
setting() {
  camera "$mqtool" request CAT=0 CMD=SC "ARG=get setting $1" SRC=/to_me DST=/to_camsim_ctl |
    sed -n 's/.*RSPARG=hex:00\([0-9a-f]*\).*/\1/p' | python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode())'
}
is_setting() { [ "$(setting "$1")" = "$2" ]; }
photos() { find "$card/DCIM" -name '*.JPG' | sort; }
more_photos() { [ "$(photos | wc -l)" -gt "$1" ]; }
bonded() { grep -qi "$phone_addr" "$bonds" 2>/dev/null; }
# The names the card's files have, and those the phone's media list gives.
card_names() { photos | sed 's|.*/||' | sort; }
listed_names() {
  local list
  list=$(get /qv/qvMediaList) || return 1
  grep -o '"n":"[^"]*"' <<<"$list" | sed 's/"n":"\(.*\)"/\1/' | sort
}
no_store() { [ ! -e "$bonds" ] && [ ! -e "$bonds.bak" ]; }

# pair: the camera starts an app pairing ("PD" {0, 1}, answered with the
# PIN once the Bluetooth side is pairable), and the stand-in's phone
# connects, pairs with that PIN and leaves; its bond reaches the store.
pair() {
  local rsp pin
  wait_for 120 bluetooth_ready || fail "the Bluetooth daemon has not the camera's features 120 s after the start"
  rsp=$(camera "$mqtool" request --via /to_qvnet --timeout 30 CAT=10 CMD=PD ARG=hex:0001 SRC=/to_me \
    DST=/to_qvnet | sed -n 's/.*RSPARG=hex:\([0-9a-f]*\).*/\1/p')
  [ "${rsp:0:2}" = 00 ] && [ ${#rsp} -gt 2 ] || fail "the pairing did not start: PD answered '$rsp'"
  pin=$((16#${rsp:2}))
  camera python3 - "$phone_addr" "$pin" <<'PY' || fail "the phone did not pair"
import socket, sys, time
addr, pin = sys.argv[1], int(sys.argv[2])
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("/tmp/btsim.sock")
s.settimeout(1)
s.sendall(("connect 7 %s 23\npair 7 %s %d\n" % (addr, addr, pin)).encode())
seen, end = b"", time.time() + 60
while time.time() < end:
    try:
        data = s.recv(4096)
    except socket.timeout:
        continue
    if not data:
        break
    seen += data
    for line in seen.decode("latin1").splitlines():
        if line.startswith("pairing %s " % addr):
            s.sendall(("disconnect 7 %s\n" % addr).encode())
            time.sleep(0.5)
            sys.exit(0 if line == "pairing %s 0" % addr else "the phone's pairing ended: " + line)
sys.exit("no pairing result after 60 s: " + seen.decode("latin1")[-2000:])
PY
  wait_for 30 bonded || fail "the phone's bond is not in the bond store: $(cat "$bonds" 2>&1)"
}

start --card "$card" --flash "$flash"
factory_name=$(key_name)
factory_setting=$(setting 2)
[ -n "$factory_name" ] && [ -n "$factory_setting" ] || fail "the factory's name or setting cannot be read"
[ "$(csi 102)" = 0 ] || fail "automatic upload (key 102) reads $(csi 102) on a camera fresh from the factory"

pair
get /qv/qvControl/setting/2/9 >/dev/null || fail "setting 2 could not be set"
wait_for 10 is_setting 2 9 || fail "setting 2 reads $(setting 2) once set to 9"
get '/qv/qvControl/command/wireless/ap/ssid?ssid=resetme' >/dev/null || fail "the access point's name was refused"
wanted=$(printf %s resetme | od -An -tx1 | tr -d ' \n')
wait_for 30 named "$wanted" || fail "the access point's name reads $(name) (key 14: $(key_name))"
camera "$mqtool" request CAT=0 CMD=SC "ARG=csi 102 hex:01000000" SRC=/to_me DST=/to_camsim_ctl >/dev/null ||
  fail "key 102 could not be written"
[ "$(csi 102)" = 1 ] || fail "automatic upload (key 102) reads $(csi 102) once turned on"
get "/qv/qvControl/command/mode?p=1" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the photo was refused"
wait_for 120 more_photos 0 || fail "no photo on the card after 120 s"
media=$(photos)

get "/qv/qvControl/command/system/factory_reset?p=0" >/dev/null || fail "the factory reset was refused"
listed=$(listed_names) || fail "no media list right after the reset"
[ "$listed" = "$(card_names)" ] || fail "the media list right after the reset gives '$listed', not '$(card_names)'"
wait_for 30 is_setting 2 "$factory_setting" || fail "setting 2 reads $(setting 2) after the reset"
wait_for 60 configured "$factory_name" || fail "the access point's name reads $(name) after the reset, not $factory_name"
wait_for 30 no_store || fail "the bond store is still there after the reset: $(ls -l "$flash/fuse_b")"
[ "$(csi 102)" = 0 ] || fail "automatic upload (key 102) reads $(csi 102) after the reset"
acknowledged() { grep -aq "camsim ANSWER /to_wif AP: factory reset acknowledged" "$work/logs.$run/syslog.log"; }
wait_for 30 acknowledged || fail "the network manager did not acknowledge the camera's factory reset"
echo "factory_reset_test: the reset restored the setting, the name and key 102, and deleted the bond store"

# as_from_factory <when>: the camera, up again, is as the factory left it
# and the card and its media list as they were.
as_from_factory() {
  [ "$(setting 2)" = "$factory_setting" ] || fail "setting 2 reads $(setting 2) after $1"
  named "$factory_name" || fail "the access point's name reads $(name) (key 14: $(key_name)) after $1, not $factory_name"
  [ "$(csi 102)" = 0 ] || fail "automatic upload (key 102) reads $(csi 102) after $1"
  # The Bluetooth daemon makes its store once its host stack is open, which
  # the start does not wait for.
  wait_for 30 test -e "$bonds" || fail "no bond store 30 s after $1"
  ! bonded || fail "the phone is still bonded after $1: $(cat "$bonds")"
  [ "$(photos)" = "$media" ] || fail "the card changed after $1: '$(photos)', not '$media'"
  listed=$(listed_names) || fail "no media list after $1"
  [ "$listed" = "$(card_names)" ] || fail "the media list after $1 gives '$listed', not '$(card_names)'"
  echo "factory_reset_test: after $1 the camera is as from the factory, the card and its media list as they were"
}

# The reboot at the end of the reset's countdown restarts the camera by
# itself, in the same sandbox: it says so, and is up again.
rebooted() { camera grep -q "^/sbin/reboot" /run/qvsandbox/recorder.log; }
restarted() {
  grep -q "camera: restarting: /sbin/reboot was run" "$work/logs.$run.out" &&
    [ "$(grep -c "camera is up" "$work/logs.$run.out")" -ge 2 ]
}
wait_for 300 restarted || fail "the camera did not come back by itself after its reset"
rebooted || fail "the restart was not the network manager's reboot: $(camera cat /run/qvsandbox/recorder.log)"
as_from_factory "the restart"
stop || fail "the camera did not stop within 90 s"
start --card "$card" --flash "$flash"
as_from_factory "a stop and a start"
stop || fail "the camera did not stop within 90 s"
echo "factory_reset_test: passed"
