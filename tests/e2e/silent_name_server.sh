#!/usr/bin/env bash
# A name server that never answers: Ctrl+C during the resolution of the
# server's name cancels the run at once, and without Ctrl+C the resolution
# ends at the 30-second bound with the time-out line. The system's
# resolver would wait 150 s (5 tries of 30 s), longer than the run is
# given. Runs in network and mount namespaces of its own: loopback only,
# and a resolv.conf naming a silent listener on 127.0.0.1:53.
if [ -z "${SUBIR_OWN_NAMESPACES:-}" ]; then
    if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
        echo "SKIP: needs root and network/mount namespaces"
        exit 77
    fi
    SUBIR_OWN_NAMESPACES=1 exec unshare --mount --net bash "$0" "$@"
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

ip link set lo up
printf 'nameserver 127.0.0.1\noptions timeout:30 attempts:5\n' > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf

python3 - "$work/listening" <<'PY' &
import socket, sys, time
listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
listener.bind(("127.0.0.1", 53))
open(sys.argv[1], "w").close()
listener.settimeout(1)
deadline = time.monotonic() + 200
while time.monotonic() < deadline:
    try:
        listener.recv(4096)  # and never answer
    except socket.timeout:
        pass
PY
name_server=$!
# finish reads the test's status from $?, which the kill must not reset.
trap 'status=$?; kill "$name_server" 2>/dev/null; (exit "$status"); finish' EXIT
wait_for test -e "$work/listening" || fail "the silent name server did not start"

SERVER_PORT=2121
SERVER_USER=ftpbrax
SERVER_PASS=no-se-envía
host=respaldo.prueba
# Beside the settings file, never holding it: such a folder is refused.
local_folder=$work/Actual
mkdir -p "$local_folder"
write_settings "$work/run.conf" "FTP_HOST=$host" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true

# Ctrl+C while the name is being resolved.
env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$work/run.conf" \
    "$binary" > "$work/interrupt.out" </dev/null &
pid=$!
wait_for --while-running "$pid" grep -q '^Conectando' "$work/interrupt.out" ||
    fail "the program never began to connect"
sleep 1
ctrl_c_and_wait "$pid"
expect_status 0
expect_output "$work/interrupt.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a $host:$SERVER_PORT...

[INFO] Cancelado por usuario
$(closing_banner)
TEXT

# No Ctrl+C: the 30-second bound ends the resolution, and the program
# ends without waiting for the abandoned resolution.
run_binary "$work/run.conf" "$work/timeout.out"
expect_status 0
expect_output "$work/timeout.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a $host:$SERVER_PORT...

[ERROR] tiempo de espera agotado al resolver el nombre del servidor
[INFO] Qué hacer: revise la conexión a Internet de este equipo y FTP_HOST (el nombre del servidor no se resolvió a tiempo)
$(closing_banner)
TEXT
echo "PASS: a name server that never answers"
