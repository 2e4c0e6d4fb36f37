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
names="localhost selfsigned wrongname rsa1024 rsa768 expired notyetvalid intermediate viaintermediate"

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

signed localhost 2048 "$local_sans"
signed wrongname 2048 "subjectAltName=DNS:otherhost.invalid"
signed rsa1024 1024 "$local_sans"
signed rsa768 768 "$local_sans"

# expired: the test CA's, for this host, out of date since 2021. "openssl
# x509" dates a certificate from now only; "openssl ca" takes given dates.
openssl genrsa -out expired.key 2048 2>/dev/null
openssl req -new -key expired.key -subj "/CN=expired" -out expired.csr 2>/dev/null
mkdir -p ca-db
: > ca-db/index
echo 01 > ca-db/serial
cat > ca-db/ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = ca-db/index
new_certs_dir = ca-db
serial = ca-db/serial
default_md = sha256
policy = any_name
[any_name]
commonName = supplied
CNF
openssl ca -batch -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -notext \
    -startdate 20200101000000Z -enddate 20210101000000Z \
    -extfile <(printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$local_sans") \
    -in expired.csr -out expired.pem 2>/dev/null

# notyetvalid: the same, valid only from 2090, as a computer whose clock
# is set decades back sees a good certificate.
openssl genrsa -out notyetvalid.key 2048 2>/dev/null
openssl req -new -key notyetvalid.key -subj "/CN=notyetvalid" -out notyetvalid.csr 2>/dev/null
openssl ca -batch -config ca-db/ca.cnf -cert ca.pem -keyfile ca.key -notext \
    -startdate 20900101000000Z -enddate 20910101000000Z \
    -extfile <(printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$local_sans") \
    -in notyetvalid.csr -out notyetvalid.pem 2>/dev/null

# intermediate: a CA below the test CA; viaintermediate: a server
# certificate it signed, whose file holds it alone, as a server that does
# not send its chain.
openssl genrsa -out intermediate.key 2048 2>/dev/null
openssl req -new -key intermediate.key -subj "/CN=$ca_name intermediate" -out intermediate.csr 2>/dev/null
printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' > intermediate.ext
openssl x509 -req -in intermediate.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -sha256 -days "$days" -extfile intermediate.ext -out intermediate.pem 2>/dev/null
openssl genrsa -out viaintermediate.key 2048 2>/dev/null
openssl req -new -key viaintermediate.key -subj "/CN=viaintermediate" -out viaintermediate.csr 2>/dev/null
printf '%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' \
    "$local_sans" > viaintermediate.ext
openssl x509 -req -in viaintermediate.csr -CA intermediate.pem -CAkey intermediate.key \
    -CAcreateserial -sha256 -days "$days" -extfile viaintermediate.ext -out viaintermediate.pem 2>/dev/null

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" \
    -keyout selfsigned.key -out selfsigned.pem -subj "/CN=localhost" \
    -addext "$local_sans" 2>/dev/null

for name in $names; do
    mv -f "$name.key" "$name.pem" "$out/"
done
mv -f ca.key ca.pem "$out/"
