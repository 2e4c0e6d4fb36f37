#!/usr/bin/env bash
# A server name whose first address is dead (it answers nothing, not even a
# refusal) and whose second is the server: the connection is made through
# the second a moment later, not after the first one's 30-second time-out.
# Runs in network and mount namespaces of its own: loopback only, a route
# that carries SYNs to nowhere, a private hosts file that gives "localhost"
# the dead IPv4 address and ::1, and a gai.conf that puts IPv4 first (as a
# system without a global IPv6 address does). The server is the scripted
# one, on ::1.
#   dead_first_address.sh BINARY CERTDIR SERVE_FAKE_FTPS
if [ -z "${SUBIR_OWN_NAMESPACES:-}" ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
        echo "SKIP: needs root and network/mount namespaces"
        exit 77
    fi
    SUBIR_OWN_NAMESPACES=1 exec unshare --mount --net bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
serve_fake_ftps=$(realpath "$kind")

ip link set lo up
dead=10.98.0.1
ip route add 10.98.0.0/24 dev lo
printf '%s localhost\n::1 localhost\n' "$dead" > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts
# IPv4 above ::1 (RFC 6724, rule 6), the rules before it made to agree
# for both: IPv4 of the same scope as its source, one label for all.
cat > "$work/gai.conf" <<'CONF'
precedence ::ffff:0:0/96 100
precedence ::1/128 50
scopev4 ::ffff:10.98.0.0/112 14
scopev4 ::ffff:127.0.0.0/104 14
label ::1/128 0
label ::ffff:0:0/96 0
CONF
mount --bind "$work/gai.conf" /etc/gai.conf
first=$(getent ahosts localhost | awk 'NR == 1 {print $1}')
[ "$first" = "$dead" ] || fail "the resolver's first address is $first, not the dead $dead"
# The dead address answers nothing: a connection attempt to it only waits.
! timeout 2 bash -c "exec 3<>/dev/tcp/$dead/21" 2>/dev/null || fail "$dead answered"

mkfifo "$work/server.in"
"$serve_fake_ftps" ipv6 < "$work/server.in" > "$work/server.out" 2>&1 &
server_pid=$!
exec 4> "$work/server.in"
# finish reads the test's status from $?, which the kill must not reset.
trap 'status=$?; exec 4>&-; kill "$server_pid" 2>/dev/null || true; (exit "$status"); finish' EXIT
wait_for test -s "$work/server.out" || fail "the scripted server did not start"
SERVER_PORT=$(head -n 1 "$work/server.out")
SERVER_USER=ftpbrax
SERVER_PASS=secreto

local_folder=$work/Actual
mkdir -p "$local_folder"
printf 'copia\n' > "$local_folder/respaldo.txt"
write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true
started=$(date +%s%N)
run_binary "$work/run.conf" "$work/run.out"
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
expect_status 0
expect_output "$work/run.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 1

$DASH
[1/1] respaldo.txt (0.00 MB)... ✓
$DASH

[OK] Archivos subidos: 1

Borrando archivos locales...
[OK] 1 archivos eliminados

$(closing_banner)
TEXT
[ ! -e "$local_folder/respaldo.txt" ] || fail "the stored file is still on the local disk"
# The whole night, dead address included, in a few seconds: the dead
# address's own time-out would be 30.
[ "$took_ms" -lt 10000 ] || fail "the run took $took_ms ms"
exec 4>&-
wait "$server_pid"
grep -q '^file /ftpbrax/respaldo.txt 6$' "$work/server.out" || fail "the server holds no copy: $(cat "$work/server.out")"
echo "PASS: a dead first address costs $took_ms ms for the whole run"
