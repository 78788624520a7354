#!/bin/bash
# A sandbox runs under outside ids that /etc/subuid and /etc/subgid give to
# nobody: a user given subordinate ids that held the sandbox's could map
# them in a user namespace of their own, and read and change the camera's
# card and flash and signal its programs. Each sandbox here runs in a mount
# namespace of the test's own where temporary files are bound over
# /etc/subuid and /etc/subgid, the files the sandbox reads; it prints its
# user id map from inside ("0 <uid> 1", "1 <first user id> 65535").
#
#   subordinate_ids_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$1 build_dir=$2
work=$(mktemp -d /var/tmp/subordinate_ids.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
fail() { echo "subordinate_ids_test: $*" >&2; exit 1; }
mkdir -p "$work/checkout"

# ids <subuid lines> <subgid lines> <checkout or "">: the sandbox's uid and
# first user id, "<uid> <first>", or what it said when it did not run.
ids() {
  printf '%s\n' "$1" >"$work/subuid"
  printf '%s\n' "$2" >"$work/subgid"
  unshare -m --propagation private bash -c '
    mount --bind "$1" /etc/subuid && mount --bind "$2" /etc/subgid || exit 3
    shift 2
    exec "$@"' ids "$work/subuid" "$work/subgid" \
    "$source_dir/testbed/sandbox/qvsandbox" --build "$build_dir" ${3:+--checkout "$3"} -- cat /proc/self/uid_map \
    >"$work/map" 2>"$work/said"
  local rc=$? inside outside count uid='' first=''
  while read -r inside outside count; do
    [ "$inside $count" != "0 1" ] || uid=$outside
    [ "$inside $count" != "1 65535" ] || first=$outside
  done <"$work/map"
  if [ $rc != 0 ] || [ -z "$uid" ] || [ -z "$first" ]; then
    echo "exit $rc: $(cat "$work/map" "$work/said")"
  else
    echo "$uid $first"
  fi
}

# covered <uid> <first> <subordinate lines>: the ids are in none of the
# ranges ("name:first:count") of the lines.
covered() {
  local name lo count
  while IFS=: read -r name lo count; do
    [ -n "$name" ] || continue
    if { [ "$1" -ge "$lo" ] && [ "$1" -lt $((lo + count)) ]; } ||
       { [ "$2" -lt $((lo + count)) ] && [ $(($2 + 65536)) -gt "$lo" ]; }; then
      return 0
    fi
  done <<<"$3"
  return 1
}

for checkout in "$work/checkout" ""; do
  which=${checkout:+a checkout\'s sandbox}
  which=${which:-a sandbox of no checkout}
  # As nobody has any: the ids it takes then.
  read -r uid first rest <<<"$(ids "" "" "$checkout")"
  [[ "$uid" =~ ^[0-9]+$ ]] && [ -z "$rest" ] || fail "$which did not run: $uid $first $rest"
  # Each case: the name, /etc/subuid, /etc/subgid.
  cases=(
    "the first user useradd makes on Debian|alice:100000:65536|alice:100000:65536"
    "the next nine users too|$(for n in $(seq 0 9); do echo "u$n:$((100000 + n * 65536)):65536"; done)|"
    "a user given the uid it takes|bob:$uid:1|"
    "a group range given its first users' ids|carol:0:0|carol:$((first + 100)):10"
    "a user given the uid and its users' ids|dave:$((uid - 5)):10
erin:$first:65536|dave:$((uid - 5)):10"
    "the users' ids of 2048 sandboxes|frank:$(((first >> 30) << 30)):$((1 << 27))|"
  )
  for entry in "${cases[@]}"; do
    IFS='|' read -r -d '' name subuid subgid <<<"$entry"
    subgid=${subgid%$'\n'}
    read -r got_uid got_first rest <<<"$(ids "$subuid" "$subgid" "$checkout")"
    what="$which, $name (uid $got_uid, users from $got_first $rest)"
    [[ "$got_uid" =~ ^[0-9]+$ ]] && [ -z "$rest" ] || fail "did not run: $what"
    ! covered "$got_uid" "$got_first" "$subuid" || fail "ids given in /etc/subuid: $what"
    ! covered "$got_uid" "$got_first" "$subgid" || fail "ids given in /etc/subgid: $what"
  done
  # Every id it could take given to someone: it refuses, and says why.
  said=$(ids "all:1073741824:3221225000" "" "$checkout")
  [[ "$said" == "exit 2: "*"no outside ids left that /etc/subuid and /etc/subgid give to nobody"* ]] ||
    fail "$which ran with every id given out: $said"
done
echo "subordinate_ids_test: passed"
