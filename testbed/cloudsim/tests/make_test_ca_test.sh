#!/bin/bash
# make-test-ca --renew keeps a CA and server certificate that serve, and
# makes the pair anew when it does not: a file missing or empty, the server
# certificate not signed by the CA beside it (a start ended between the
# writing of the two), or either less than a day from its end. The pair it
# leaves always verifies.
#
#   make_test_ca_test.sh SOURCE_DIR
set -uo pipefail
make=$1/testbed/cloudsim/make-test-ca
work=$(mktemp -d /tmp/make_test_ca.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "make_test_ca_test: $*" >&2
  exit 1
}
files() { (cd "$1" 2>/dev/null && sha256sum ca.pem server.pem server.key 2>/dev/null); }

# pair <dir> <CA days> <server days>: a CA and a server certificate signed
# by it, made by hand for the given days.
pair() {
  mkdir -p "$1"
  (cd "$1" &&
    openssl req -x509 -newkey rsa:2048 -nodes -days "$2" -subj "/CN=other CA" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
    openssl req -newkey rsa:2048 -nodes -subj "/CN=cloudsim" -keyout server.key -out server.csr &&
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days "$3" -out server.pem &&
    rm -f ca.key server.csr ca.srl) >/dev/null 2>&1 || fail "the pair in $1 could not be made"
}

"$make" "$work/good" >/dev/null || fail "make-test-ca failed"
"$make" "$work/other" >/dev/null || fail "make-test-ca failed"
pair "$work/short" 1 1
pair "$work/short_ca" 1 2

# Each case: a folder set up by the commands, and whether --renew keeps it.
cases=(
  "a pair just made|cp -a $work/good/. \$d|kept"
  "no folder|:|made"
  "an empty folder|mkdir -p \$d|made"
  "another CA beside the certificate|cp -a $work/good/. \$d && cp $work/other/ca.pem \$d/ca.pem|made"
  "a CA without its certificate|cp -a $work/good/. \$d && rm \$d/server.pem|made"
  "a certificate without its key|cp -a $work/good/. \$d && rm \$d/server.key|made"
  "an empty CA|cp -a $work/good/. \$d && : >\$d/ca.pem|made"
  "a pair with less than a day left|cp -a $work/short/. \$d|made"
  "a CA with less than a day left|cp -a $work/short_ca/. \$d|made"
)
n=0
for row in "${cases[@]}"; do
  IFS='|' read -r name setup expect <<<"$row"
  n=$((n + 1))
  d=$work/case$n
  eval "$setup" || fail "$name: could not be set up"
  before=$(files "$d")
  out=$("$make" --renew "$d" 2>&1) || fail "$name: make-test-ca --renew failed: $out"
  after=$(files "$d")
  if [ "$expect" = kept ]; then
    [ "$after" = "$before" ] || fail "$name: the pair was made anew ($out)"
    grep -q "are kept" <<<"$out" || fail "$name: it did not say the pair is kept: $out"
  else
    [ "$after" != "$before" ] || fail "$name: the pair was kept ($out)"
    grep -q "a new CA" <<<"$out" || fail "$name: it did not say the pair is new: $out"
  fi
  openssl verify -CAfile "$d/ca.pem" "$d/server.pem" >/dev/null 2>&1 || fail "$name: the pair left does not verify"
  openssl x509 -checkend 86400 -noout -in "$d/ca.pem" >/dev/null &&
    openssl x509 -checkend 86400 -noout -in "$d/server.pem" >/dev/null ||
    fail "$name: the pair left has less than a day"
done
echo "make_test_ca_test: passed, $n cases"
