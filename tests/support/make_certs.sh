#!/usr/bin/env bash
# Makes the certificates of the TLS tests in OUTDIR: a test CA and one
# server certificate per case the tests need. Does nothing when OUTDIR
# already holds them all, so every test run can call it.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
# Absolute: the certificates are made in a scratch folder and moved from there.
out=$(realpath -m "$1")
names="localhost selfsigned wrongname rsa1024 rsa768 expired notyetvalid"

complete=yes
for file in ca.pem ca.key; do
    [ -s "$out/$file" ] || complete=no
done
for name in $names; do
    [ -s "$out/$name.pem" ] && [ -s "$out/$name.key" ] || complete=no
done
[ "$complete" = yes ] && exit 0

mkdir -p "$out"
# Built in a scratch folder and moved in at the end, so that a run cut
# short never leaves a half-made set that the check above would accept.
work=$(mktemp -d "$out/.make_certs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# 127.0.0.2 is where the benchmark's line relay (bench/line_relay.py)
# stands in front of a server.
local_sans="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:0:0:0:0:0:0:0:1"
days=3650

# Every CA made gets a name of its own: a trust store that already holds
# another test CA of the same name (Wine's ROOT store after an end-to-end
# run, say) would otherwise answer a look-up by name with the wrong key.
ca_name="subir-respaldo test CA $(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
    -keyout ca.key -out ca.pem -subj "/CN=$ca_name" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null

# signed NAME BITS SANS: a server certificate for NAME signed by the test CA.
signed() {
    openssl genrsa -out "$1.key" "$2" 2>/dev/null
    openssl req -new -key "$1.key" -subj "/CN=$1" -out "$1.csr" 2>/dev/null
    printf '%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
        "$3" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
        -sha256 -days "$days" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

# dated NAME START END: a certificate for the loopback names signed by the
# test CA, valid only from START to END (YYYYMMDDHHMMSSZ): one long
# expired, one not valid for decades, as a wrong clock on either side
# makes them look.
dated() {
    openssl genrsa -out "$1.key" 2048 2>/dev/null
    openssl req -new -key "$1.key" -subj "/CN=localhost" -out "$1.csr" 2>/dev/null
    rm -rf db && mkdir db && : >db/index.txt && echo 01 >db/serial
    cat >ca.cnf <<CONF
[ca]
default_ca = test
[test]
database = db/index.txt
serial = db/serial
new_certs_dir = db
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
[server]
basicConstraints = CA:FALSE
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
${local_sans/=/ = }
CONF
    openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in "$1.csr" -out "$1.pem" \
        -startdate "$2" -enddate "$3" -extensions server -notext 2>/dev/null
}

signed localhost 2048 "$local_sans"
dated expired 20000101000000Z 20010101000000Z
dated notyetvalid 20900101000000Z 20910101000000Z
signed wrongname 2048 "subjectAltName=DNS:otherhost.invalid"
signed rsa1024 1024 "$local_sans"
signed rsa768 768 "$local_sans"

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
    -keyout selfsigned.key -out selfsigned.pem -subj "/CN=localhost" \
    -addext "$local_sans" 2>/dev/null

for name in $names; do
    mv -f "$name.key" "$name.pem" "$out/"
done
mv -f ca.key ca.pem "$out/"
