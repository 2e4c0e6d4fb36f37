#!/usr/bin/env bash
# Ctrl+C (SIGINT) while the program waits for a server that accepts the
# TCP connection but never greets: the cancel line, the closing banner,
# exit status 0, and nothing sent after the connection.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# A silent listener on a port the kernel picks; it records what it receives
# and ends by itself after a minute at the latest.
python3 - "$work/port" "$work/accepted" "$work/received" <<'PY' &
import os, socket, sys, time
port_path, accepted_path, received_path = sys.argv[1:4]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(8)
with open(port_path + ".tmp", "w") as port_file:
    port_file.write(str(listener.getsockname()[1]))
os.rename(port_path + ".tmp", port_path)
listener.settimeout(60)
connection, _ = listener.accept()
open(accepted_path, "w").close()
connection.settimeout(60)
received = b""
deadline = time.monotonic() + 60
try:
    while time.monotonic() < deadline:
        chunk = connection.recv(4096)
        if not chunk:
            break
        received += chunk
except OSError:
    pass
with open(received_path, "wb") as out:
    out.write(received)
PY
listener=$!
trap 'status=$?; kill "$listener" 2>/dev/null || true; finish "$status"' EXIT

wait_for test -s "$work/port" || fail "the silent listener did not start"
SERVER_PORT=$(cat "$work/port")
SERVER_USER=ftpbrax
SERVER_PASS=no-se-envía
# Beside the settings file, never holding it: such a folder is refused.
local_folder=$work/Actual
mkdir -p "$local_folder"
write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true

env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$work/run.conf" \
    "$binary" > "$work/run.out" </dev/null &
pid=$!
# Interrupt once the connection stands and the greeting is awaited.
wait_for --while-running "$pid" test -e "$work/accepted" || fail "the program never connected"
ctrl_c_and_wait "$pid"
expect_status 0
expect_output "$work/run.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...

[INFO] Cancelado por usuario
$(closing_banner)
TEXT

# The listener sees the connection closed; the program sent nothing.
wait "$listener" || true
[ ! -s "$work/received" ] || fail "the program sent: $(cat "$work/received")"
echo "PASS: Ctrl+C while connecting"
