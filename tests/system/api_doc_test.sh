#!/bin/bash
# Every example of docs/API.md, in the file's order, against the whole
# system booted by system-up, with the phone's link: each must succeed and
# give the status and the answer the page shows. Before them the phone takes the video
# of the README's first hour (ZELK0001.MP4), as its lines do, on an empty
# card: the page starts from the card that hour leaves, and its own
# examples make and wait for the other media they name. Then the page's
# lines that run the examples again are followed on the card the pass
# left: their phone's requests, the camera stopped and started again on
# the same card, flash and cloud (a sandbox each, as ./camera down and
# ./camera up end and start one), and the first hour's video again; on that card every example
# runs a second time with the names the page gives.
#
#   api_doc_test.sh SOURCE_DIR BUILD_DIR    the two passes, a sandbox each
#   api_doc_test.sh first|again             one pass (run by qvsandbox --phone)
set -uo pipefail
if [ -z "${QV_SANDBOX:-}" ]; then
  src=$1
  build=$2
  top=$(mktemp -d /tmp/api_doc_card.XXXXXX)
  chmod 0755 "$top"
  trap 'rm -rf "$top"' EXIT
  "$src/testbed/sandbox/make-card" "$top/card"
  for pass in first again; do
    "$src/testbed/sandbox/qvsandbox" --build "$build" --phone --card "$top/card" --flash "$top/flash" \
      --cloud "$top/cloud" -- "$0" "$pass" </dev/null || exit 1
  done
  exit 0
fi
pass=$1
src=$QV_SOURCE_DIR
work=$(mktemp -d /tmp/api_doc.XXXXXX)
camera=http://$QV_CAMERA_ADDR

fail() {
  echo "api_doc_test ($pass pass): $*" >&2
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

if [ "$pass" = again ]; then
  # The card the page's lines left: no file of a medium, of any name.
  left=$(cd /tmp/fuse_d/DCIM && find . -type f | sort | tr '\n' ' ')
  [ -z "$left" ] || fail "the page's lines for another pass left on the card: $left"
fi
mkdir -p /tmp/fuse_d/DCIM
"$src/testbed/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
up=$!
trap 'kill $up 2>/dev/null; wait $up 2>/dev/null' EXIT
wait_for 300 grep -q "camera is up" "$work/up.out" || fail "the camera did not come up: $(cat "$work/up.out")"

get "/qv/qvControl/command/mode?p=0" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the first hour's video could not be taken"
listed() {
  get /qv/qvMediaList >"$work/list.json" || return 1
  local name
  for name in "$@"; do grep -q "$name" "$work/list.json" || return 1; done
}
wait_for 180 listed ZELK0001.MP4 || fail "the first hour's video is not on the card: $(cat "$work/list.json")"

# The examples and their shown answers: every "sh" block's lines that start
# with "./camera ", and the fenced block that follows it. That block shows
# one answer line per example, one line for all of them, or (for a single
# example) its whole answer. An answer line may start with the HTTP status
# ("206 Partial Content"); without one the status shown is 200. A line that
# opens with "{" is JSON: every "key":value it shows must be in the live
# answer with that value ("..." shows only that the key is there, a text
# ending in "..." is the start of the value); a line in
# parentheses describes the answer (one that starts "(the body" and quotes
# texts: the answer's body is those lines alone); any other line's text
# up to "..." must be in the live answer. Examples run by curl are
# checked against their status; the others only against their exit
# code. A download ("-o")
# goes into the checkout's .camera/downloads, as the README's does, never
# the host's /tmp, where one checkout's example replaced another's file:
# the file is there after the example (this test's folder stands for the
# checkout's top). Each example runs as a user types it: its standard
# input is a terminal (a pseudo-terminal, the session's controlling one,
# on which nothing is typed), not an empty file. The sandbox's /dev/pts is
# the host's, whose ptmx it may not open: the terminals come from a devpts
# of the test's own.
# The network scan ends only 3 s after the example that starts it, so that
# the list example after it gives the scan's id only by waiting for the
# scan's end, as the page says a phone does. The scan is held by the
# Wi-Fi stand-in, the station's wpa_supplicant (on wlan0), through its hold
# file, made before the example and removed 3 s after it: the Wi-Fi manager
# starts that supplicant only when it brings the radio up, on its seventh
# second or for the scan itself, so it may not be running yet when the
# example starts. After the next example its command log must show that
# the scan reached it.
# A download of tracks ("t=tracks&trackNames=...") must be an MP4 whose
# tracks are those named, told by their handler types (video "vide", audio
# "soun", telemetry "meta"; a video's timecode track may come with it), and
# a download of a QVMF block ("t=qvmf") a block of QVMF items. After the
# examples, a video that lacks a track (made here, without sound and
# telemetry) is asked for tracks: the ones it lacks get 500 and "{ }", the
# one it has an MP4 of it.
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts || fail "no terminal can be made"
cd "$work" || exit 1
python3 - "$src/docs/API.md" "$QV_PHONE_NETNS" "$camera" "$pass" <<'PY' || exit 1
import fcntl, json, os, re, shlex, struct, subprocess, sys, termios, threading, urllib.parse

doc, netns, camera, pass_name = sys.argv[1:5]
blocks, kind, lines = [], None, []
for line in open(doc):
    if line.startswith("```"):
        if kind is None:
            kind, lines = line[3:].strip(), []
        else:
            blocks.append((kind, lines))
            kind = None
    elif kind is not None:
        lines.append(line.rstrip("\n"))

def fail(text):
    print("api_doc_test (%s pass): %s" % (pass_name, text), file=sys.stderr)
    sys.exit(1)

pairs = []
for i, (kind, lines) in enumerate(blocks):
    if kind != "sh":
        continue
    examples = [l for l in lines if l.startswith("./camera ")]
    if not examples:
        continue
    if i + 1 >= len(blocks) or blocks[i + 1][0] == "sh":
        fail("no answer is shown for: " + examples[0])
    shown = [l for l in blocks[i + 1][1] if l.strip()]
    if len(examples) == 1:
        answers = [shown[0] if shown else ""]
    elif len(shown) == len(examples):
        answers = shown
    elif len(shown) == 1:
        answers = shown * len(examples)
    else:
        fail("%d answers shown for %d examples: %s" % (len(shown), len(examples), examples[0]))
    pairs += zip(examples, answers)
if len(pairs) < 20:
    fail("only %d examples found in %s" % (len(pairs), doc))

literal = re.compile(r'"((?:[^"\\]|\\.)*)"\s*:\s*("(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?|\[\]|\{\s*\}|true|false|null)')

def typed(argv):
    # A terminal of its own as standard input, as a user's shell has: the
    # command leads a new session whose controlling terminal it is.
    terminal, tty = os.openpty()
    try:
        return subprocess.run(argv, capture_output=True, timeout=120, stdin=tty, start_new_session=True,
                              preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    finally:
        os.close(tty)
        os.close(terminal)

HANDLERS = {"video": "vide", "audio": "soun", "telemetry": "meta"}

def atoms(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack(">I4s", data[start:start + 8])
        header = 8
        if size == 1 and start + 16 <= end:
            size, header = struct.unpack(">Q", data[start + 8:start + 16])[0], 16
        if size < header or start + size > end:
            return
        yield kind, start + header, start + size
        start += size

def handlers(path):
    # The handler type of each track of an MP4 file, None when it is not one.
    data = open(path, "rb").read()
    if data[4:8] != b"ftyp":
        return None
    def children(parent, kind):
        return [a for a in atoms(data, parent[1], parent[2]) if a[0] == kind]
    found = []
    for moov in children((b"", 0, len(data)), b"moov"):
        for trak in children(moov, b"trak"):
            for mdia in children(trak, b"mdia"):
                for hdlr in children(mdia, b"hdlr"):
                    found.append(data[hdlr[1] + 8:hdlr[1] + 12].decode("latin1"))
    return found

def asked_tracks(url):
    names = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query).get("trackNames", [""])[0]
    names = names.strip('"').split(",")
    return [HANDLERS[n] for n in ("video", "audio", "telemetry") if n in names]

def same(live, value):
    if value is Ellipsis:
        return True
    if isinstance(value, str) and value.endswith("...") and isinstance(live, str):
        return live.startswith(value[:-3])
    return live == value

def holds(tree, key, value):
    if isinstance(tree, dict):
        if key in tree and same(tree[key], value):
            return True
        return any(holds(v, key, value) for v in tree.values())
    if isinstance(tree, list):
        return any(holds(v, key, value) for v in tree)
    return False

SCAN_HOLD = "/run/qvsandbox/wpa_wlan0_scan_hold"
SCAN_LOG = "/run/qvsandbox/wpa_wlan0.log"

def scan_log_size():
    return os.path.getsize(SCAN_LOG) if os.path.exists(SCAN_LOG) else 0

def scan_reached(since, n):
    commands = []
    if os.path.exists(SCAN_LOG):
        with open(SCAN_LOG, "rb") as log:
            log.seek(since)
            commands = log.read().split(b"\n")
    if b"SCAN" not in commands:
        fail("example %d: the scan never reached wpa_supplicant on wlan0, whose scans are held" % n)

scans = 0
held_since = None
for n, (example, answer) in enumerate(pairs, 1):
    where, command = example.split(" ", 2)[1:]
    scan = "/wireless/ssid/scan?p=1" in command
    if scan:
        scans += 1
        held_since = scan_log_size()
        open(SCAN_HOLD, "w").close()
    status = re.match(r"(\d{3}) [A-Z][A-Za-z ]*?(?= \(|$)", answer)
    want_status = int(status.group(1)) if status else 200
    shown = answer[status.end():].strip() if status else answer.strip()
    words = shlex.split(command)
    saved = words[words.index("-o") + 1] if "-o" in words[:-1] else None
    if saved is not None:
        if not os.path.normpath(saved).startswith(".camera/downloads/"):
            fail("example %d downloads into %s, not into the checkout's .camera/downloads: %s" % (n, saved, example))
        if os.path.exists(saved):
            os.remove(saved)
    by_curl = command.startswith("curl ")
    if by_curl:
        command = "curl -w '\\n@status=%{http_code}' " + command[len("curl "):]
    if where == "phone":
        argv = ["ip", "netns", "exec", netns, "bash", "-c", command]
    elif where == "exec":
        argv = ["bash", "-c", command]
    else:
        fail("example %d is neither for the phone nor for the camera: %s" % (n, example))
    try:
        run = typed(argv)
    except subprocess.TimeoutExpired:
        fail("example %d took over 120 s: %s" % (n, example))
    if scan:
        threading.Timer(3, os.remove, (SCAN_HOLD,)).start()
    out = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0:
        fail("example %d failed (%d): %s: %s%s" % (n, run.returncode, example, out, run.stderr.decode()))
    if by_curl:
        out, _, got = out.rpartition("\n@status=")
        if int(got or 0) != want_status:
            fail("example %d answered %s, the page shows %d: %s: %s" % (n, got, want_status, example, out[:300]))
    if want_status < 400 and ('"error_code"' in out or '"status":"internal error"' in out):
        fail("example %d answered an error: %s: %s" % (n, example, out[:300]))
    if saved is None and not out:
        fail("example %d answered nothing: %s" % (n, example))
    if saved is not None and (not os.path.isfile(saved) or os.path.getsize(saved) == 0):
        fail("example %d left nothing in %s: %s" % (n, saved, example))
    url = next((w for w in words if w.startswith("http")), "")
    if saved is not None and "t=tracks" in url:
        got = handlers(saved)
        if got is None or [h for h in got if h != "tmcd"] != asked_tracks(url):
            fail("example %d: the tracks %s, not %s, in %s: %s" % (n, got, asked_tracks(url), saved, example))
    if saved is not None and "t=qvmf" in url and open(saved, "rb").read(4) != b"DEVC":
        fail("example %d: no QVMF block in %s: %s" % (n, saved, example))
    if shown.startswith("{"):
        try:
            live = json.loads(out)
        except ValueError:
            fail("example %d answered no JSON: %s: %s" % (n, example, out[:300]))
        for key, value in literal.findall(shown):
            key = json.loads('"%s"' % key)
            value = Ellipsis if value == '"..."' else json.loads(value)
            if not holds(live, key, value):
                fail("example %d: the page shows \"%s\": %s, the answer has not: %s: %s"
                     % (n, key, "..." if value is Ellipsis else json.dumps(value), example, out[:400]))
    elif shown.startswith("(the body "):
        lines = re.findall(r'"([^"]*)"', shown)
        if out.rstrip("\n") != "\n".join(lines):
            fail("example %d: the page shows the body %r, the answer is %r: %s" % (n, lines, out[:300], example))
    elif shown and not shown.startswith("("):
        text = shown.split("...")[0].strip()
        if text not in out:
            fail("example %d: the page shows %r, the answer has not: %s: %s" % (n, text, example, out[:300]))
    print("api_doc_test: ok (%d): %s" % (want_status, example))
    if held_since is not None and not scan:
        scan_reached(held_since, n)
        held_since = None
if scans == 0:
    fail("no example starts a network scan")
if held_since is not None:
    scan_reached(held_since, len(pairs))
print("api_doc_test: passed, %d examples" % len(pairs))

folder = "/tmp/fuse_d/DCIM/100ZELKO"
made = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "testsrc2=size=160x120:rate=30", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast",
                       "-pix_fmt", "yuv420p", "-f", "mp4", folder + "/.ZELK0100.part"], capture_output=True)
if made.returncode != 0:
    fail("the video without telemetry could not be made: %s" % made.stderr.decode())
os.rename(folder + "/.ZELK0100.part", folder + "/ZELK0100.MP4")
for names, want_status in (("telemetry", 500), ("video,telemetry", 500), ("audio", 500), ("video", 200)):
    url = "%s/qv/qvMediaMetadata?t=tracks&trackNames=%s&p=100ZELKO/ZELK0100.MP4" % (camera, names)
    got = subprocess.run(["ip", "netns", "exec", netns, "curl", "-sS", "--max-time", "60", "-o", "lacking.body",
                          "-w", "%{http_code}", url], capture_output=True)
    body = open("lacking.body", "rb").read()
    if got.returncode != 0 or int(got.stdout or 0) != want_status:
        fail("tracks %s of a video without them answered %s, not %d: %s" % (names, got.stdout, want_status, body[:200]))
    if want_status == 500 and body != b"{ }\r\n":
        fail("tracks %s of a video without them answered %r, not { }" % (names, body[:200]))
    if want_status == 200 and handlers("lacking.body") != asked_tracks(url):
        fail("tracks %s of a video without telemetry: %s" % (names, handlers("lacking.body")))
    print("api_doc_test: ok (%d): tracks %s of a video without sound and telemetry" % (want_status, names))

if pass_name != "first":
    sys.exit(0)

# The page's lines for another pass: the block without a language that
# stops the camera. Its requests run here, as the examples do; the camera's
# stop and start are the end of this sandbox and the next one's start.
recipe = next((lines for kind, lines in blocks if kind == "" and "./camera down" in lines), None)
if recipe is None:
    fail("the page gives no lines that run the examples again (a block with ./camera down)")
steps = [l for l in recipe if l.strip()]
stop = steps.index("./camera down")
if steps[stop:] != ["./camera down", "./camera up --detach"]:
    fail("the lines for another pass do not end in ./camera down, ./camera up --detach: %s" % steps)
for line in steps[:stop]:
    where, command = line.split(" ", 2)[1:]
    if where not in ("phone", "exec"):
        fail("a line for another pass is neither for the phone nor for the camera: %s" % line)
    argv = ["ip", "netns", "exec", netns, "bash", "-c", command] if where == "phone" else ["bash", "-c", command]
    run = typed(argv)
    out = run.stdout.decode("utf-8", "replace")
    if run.returncode != 0 or '"error_code"' in out:
        fail("a line for another pass failed (%d): %s: %s%s" % (run.returncode, line, out, run.stderr.decode()))
    print("api_doc_test: ok, for another pass: %s" % line)
PY
