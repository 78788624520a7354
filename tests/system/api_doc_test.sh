#!/bin/bash
# Every example of docs/API.md, in the file's order, against the whole
# system booted by system-up, with the phone's link: each must succeed and
# give the status and the answer the page shows. Before them the phone takes the video
# (ZELK0001.MP4), the photo (ZELK0002.JPG) and the second video
# (ZELK0003.MP4) the examples name.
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
"$src/testbed/sandbox/system-up" --detached >"$work/up.out" 2>&1 &
up=$!
trap 'kill $up 2>/dev/null; wait $up 2>/dev/null' EXIT
wait_for 300 grep -q "camera is up" "$work/up.out" || fail "the camera did not come up: $(cat "$work/up.out")"

get "/qv/qvControl/command/mode?p=0" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
  sleep 1 &&
  get "/qv/qvControl/command/shutter?p=0" >/dev/null &&
  get "/qv/qvControl/command/mode?p=1" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null || fail "the video and the photo could not be taken"
# The second video once the photo is on the card, so that it takes the
# next number.
listed() {
  get /qv/qvMediaList >"$work/list.json" || return 1
  local name
  for name in "$@"; do grep -q "$name" "$work/list.json" || return 1; done
}
wait_for 180 listed ZELK0001.MP4 ZELK0002.JPG || fail "the video and the photo are not on the card: $(cat "$work/list.json")"
get "/qv/qvControl/command/mode?p=0" >/dev/null &&
  get "/qv/qvControl/command/shutter?p=1" >/dev/null &&
  sleep 1 &&
  get "/qv/qvControl/command/shutter?p=0" >/dev/null || fail "the second video could not be taken"
wait_for 180 listed ZELK0003.MP4 || fail "the second video is not on the card: $(cat "$work/list.json")"

# The examples and their shown answers: every "sh" block's lines that start
# with "./camera ", and the fenced block that follows it. That block shows
# one answer line per example, one line for all of them, or (for a single
# example) its whole answer. An answer line may start with the HTTP status
# ("206 Partial Content"); without one the status shown is 200. A line that
# opens with "{" is JSON: every "key":value it shows must be in the live
# answer with that value ("..." shows only that the key is there, a text
# ending in "..." is the start of the value); a line in
# parentheses describes the answer; any other line's text up to "..." must
# be in the live answer. Examples run by curl are checked against their
# status; the others only against their exit code. A download ("-o")
# goes into the checkout's .camera/downloads, as the README's does, never
# the host's /tmp, where one checkout's example replaced another's file:
# the file is there after the example (this test's folder stands for the
# checkout's top). Each example runs as a user types it: its standard
# input is a terminal (a pseudo-terminal, the session's controlling one,
# on which nothing is typed), not an empty file. The sandbox's /dev/pts is
# the host's, whose ptmx it may not open: the terminals come from a devpts
# of the test's own.
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts || fail "no terminal can be made"
cd "$work" || exit 1
python3 - "$src/docs/API.md" "$QV_PHONE_NETNS" <<'PY'
import fcntl, json, os, re, shlex, subprocess, sys, termios

doc, netns = sys.argv[1], sys.argv[2]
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
    print("api_doc_test: " + text, file=sys.stderr)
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

for n, (example, answer) in enumerate(pairs, 1):
    where, command = example.split(" ", 2)[1:]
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
    elif shown and not shown.startswith("("):
        text = shown.split("...")[0].strip()
        if text not in out:
            fail("example %d: the page shows %r, the answer has not: %s: %s" % (n, text, example, out[:300]))
    print("api_doc_test: ok (%d): %s" % (want_status, example))
print("api_doc_test: passed, %d examples" % len(pairs))
PY
