#!/usr/bin/env bash
# Makes the devserver's TEST-ONLY certificate authority and server certificates
# in OUT_DIR (made at build time; nothing here is ever a production secret):
#   ca.pem/ca.key               the test CA
#   server.pem/server.key       127.0.0.1, ::1 and localhost, signed by the CA
#   expired.*, notyet.*         the same names, outside their validity
#   mismatch.*                  signed by the CA for another host name only
#   selfsigned.*                self-signed, 127.0.0.1 and localhost
# Usage: gen-certs.sh OUT_DIR
set -euo pipefail
out="${1:?usage: gen-certs.sh OUT_DIR}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Selvane Devserver Test CA (test only)" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem

mkdir -p newcerts
: > index.txt
echo 1000 > serial
cat > ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = .
database = index.txt
new_certs_dir = newcerts
serial = serial
default_md = sha256
policy = any
unique_subject = no
copy_extensions = none
[ any ]
commonName = supplied
CNF

# issue NAME SAN START END
issue() {
  local name="$1" san="$2" start="$3" end="$4"
  key "$name.key"
  openssl req -new -key "$name.key" -subj "/CN=$name.selvane.test" -out "$name.csr"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$san" > "$name.ext"
  openssl ca -batch -notext -config ca.cnf -cert ca.pem -keyfile ca.key -in "$name.csr" -out "$name.pem" \
    -startdate "$start" -enddate "$end" -extfile "$name.ext" 2>/dev/null
}

loopback="IP:127.0.0.1,IP:::1,DNS:localhost"
issue server "$loopback" "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" "$(date -u -d '+3650 days' +%Y%m%d%H%M%SZ)"
issue expired "$loopback" 20200101000000Z 20210101000000Z
issue notyet "$loopback" "$(date -u -d '+3650 days' +%Y%m%d%H%M%SZ)" "$(date -u -d '+7300 days' +%Y%m%d%H%M%SZ)"
issue mismatch "DNS:wrong-host.selvane.test" "$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)" "$(date -u -d '+3650 days' +%Y%m%d%H%M%SZ)"

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days 3650 -subj "/CN=selfsigned.selvane.test" \
  -addext "subjectAltName=$loopback" -out selfsigned.pem

for f in ca server expired notyet mismatch selfsigned; do
  cp "$f.pem" "$out/$f.pem"
  install -m 600 "$f.key" "$out/$f.key"
done
