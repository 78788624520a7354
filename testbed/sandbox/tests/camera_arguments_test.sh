#!/bin/bash
# A camera command refuses an argument it does not take, or the lack of
# one it needs, with a line that says what it takes, before it checks
# packages, configures, builds or runs anything: "./camera test --help" ran
# every test, "./camera fuzz --help" configured the sanitizer tree, and
# "./camera exec" alone started a login shell in the camera. "./camera
# --help" prints the usage and exits 0; an unknown command is named before
# the usage. Run as root,
# as the commands are; dpkg-query, apt-get and cmake are stand-ins that
# note a call.
#
#   camera_arguments_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d /tmp/camera_arguments.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "camera_arguments_test: $*" >&2; exit 1; }

checkout=$work/checkout
mkdir -p "$checkout" "$work/bin"
cp "$source_dir/camera" "$checkout/camera"
for program in dpkg-query apt-get cmake; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$program" "$work/ran" >"$work/bin/$program"
  chmod 0755 "$work/bin/$program"
done

# Each case: the command line, and what the refusal says the command takes.
cases=(
  "test --help|./camera test takes no arguments: it runs every test (\"One test\" in README.md runs one)"
  "test -R http_system_test|./camera test takes no arguments"
  "up --help|./camera up takes no arguments but --detach"
  "up --detach --detach|./camera up takes no arguments but --detach"
  "down now|./camera down takes no arguments"
  "build --help|./camera build takes no arguments"
  "deps libssl-dev|./camera deps takes no arguments"
  "fuzz --help|./camera fuzz takes [SECONDS] [-j N] [TARGET...], not --help"
  "fuzz 30 -x http_request_fuzz|./camera fuzz takes [SECONDS] [-j N] [TARGET...], not -x"
  "fuzz 30 -j|./camera fuzz takes [SECONDS] [-j N] [TARGET...], N a count of runs at once"
  "fuzz -j http_request_fuzz|./camera fuzz takes [SECONDS] [-j N] [TARGET...], N a count of runs at once"
  "fuzz -j0|./camera fuzz takes [SECONDS] [-j N] [TARGET...], N a count of runs at once"
  "phone|./camera phone takes a command (a shell as the phone: ./camera phone bash)"
  "exec|./camera exec takes a command (a shell in the camera: ./camera exec bash --norc)"
  "--help now|./camera --help takes no arguments"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r command says <<<"$entry"
  rm -f "$work/ran"
  # shellcheck disable=SC2086
  out=$(cd "$checkout" && PATH="$work/bin:$PATH" timeout 60 ./camera $command 2>&1)
  rc=$?
  [ $rc = 2 ] || fail "./camera $command exited $rc, not 2: $out"
  grep -qF "camera: $says" <<<"$out" || fail "./camera $command did not say \"$says\": $out"
  [ ! -e "$work/ran" ] || fail "./camera $command ran $(cat "$work/ran") before it refused: $out"
  [ -z "$(ls -A "$checkout" | grep -v '^camera$')" ] || fail "./camera $command made $(ls -A "$checkout"): $out"
done

# Asked for its usage, it prints it on standard output and exits 0, having
# run nothing ("./camera --help" exited 2); an unknown command, or none,
# gets the usage on standard error and exit 2, an unknown command named
# before it. Each case: the command line, the exit code, the stream the
# usage goes to and the line before it ("" for none).
usage_cases=(
  "--help|0|stdout|"
  "-h|0|stdout|"
  "help|0|stdout|"
  "start|2|stderr|camera: unknown command 'start'"
  "--detach|2|stderr|camera: unknown command '--detach'"
  "|2|stderr|"
)
for entry in "${usage_cases[@]}"; do
  IFS='|' read -r command want stream first <<<"$entry"
  rm -f "$work/ran"
  # shellcheck disable=SC2086
  (cd "$checkout" && PATH="$work/bin:$PATH" timeout 60 ./camera $command) >"$work/stdout" 2>"$work/stderr"
  rc=$?
  what="standard output: $(cat "$work/stdout") standard error: $(cat "$work/stderr")"
  [ $rc = "$want" ] || fail "./camera $command exited $rc, not $want: $what"
  other=stdout
  [ "$stream" = stdout ] && other=stderr
  # Every command and this very option are in the usage.
  for line in "./camera up [--detach]" "./camera test " "./camera --help"; do
    grep -qF -- "$line" "$work/$stream" || fail "./camera $command: no \"$line\" on its $stream: $what"
  done
  # The usage's own first line is the comment's, which names the script.
  got_first=$(head -n 1 "$work/$stream")
  if [ -n "$first" ]; then
    [ "$got_first" = "$first" ] || fail "./camera $command: its $stream begins \"$got_first\", not \"$first\": $what"
  else
    grep -q "^camera: unknown command" "$work/$stream" && fail "./camera $command: named as unknown: $what"
  fi
  [ ! -s "$work/$other" ] || fail "./camera $command wrote on its $other: $what"
  [ ! -e "$work/ran" ] || fail "./camera $command ran $(cat "$work/ran"): $what"
  [ -z "$(ls -A "$checkout" | grep -v '^camera$')" ] || fail "./camera $command made $(ls -A "$checkout"): $what"
done
echo "camera_arguments_test: passed"
