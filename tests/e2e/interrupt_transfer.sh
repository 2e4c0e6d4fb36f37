#!/usr/bin/env bash
# Ctrl+C (SIGINT) while a large file is on its way to a real server, slowed
# down by the server's rate limit: the open progress line is ended by the
# cancel message's line break, the session goes back to the saved folder
# and quits, the closing banner follows, the exit status is 0, the end
# record says "cancelado", and no local file is removed (not even one
# already stored). Called with a fourth argument TERM, the same for SIGTERM,
# the stop request of systemd, kill and a shutdown.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
signal=${4:-INT}
FTP_RATE_LIMIT=1048576 start_server "$kind"

local_folder=$work/Actual
mkdir -p "$local_folder/sub"
printf 'pequeño\n' > "$local_folder/sub/pequeño.txt"
# Sparse: 300 MiB that cost no disk here; at 1 MiB/s the transfer would
# take minutes, so the interrupt surely lands in the middle of it.
truncate -s 300M "$local_folder/grande.bin"
write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true \
    "LOG_FILE=$work/registro.log"

env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$work/run.conf" \
    "$binary" > "$work/run.out" </dev/null &
pid=$!

# Interrupt once the server has begun to write the file: then the data
# connection is carrying bytes.
stored=$SERVER_ROOT/ftpbrax/grande.bin
wait_for --while-running "$pid" test -s "$stored" ||
    { kill -KILL "$pid" 2>/dev/null; fail "the transfer of grande.bin never began"; }
ctrl_c_and_wait "$pid" "$signal"
expect_status 0

# The small file may come before the large one or not at all.
if grep -q '^\[1/2\] pequeño.txt' "$work/run.out"; then
    progress=$(printf '[1/2] pequeño.txt (0.00 MB)... ✓\n[2/2] grande.bin (300.00 MB)... ')
else
    progress='[1/2] grande.bin (300.00 MB)... '
fi
expect_output "$work/run.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 2

$DASH
$progress
[INFO] Cancelado por usuario
$(closing_banner)
TEXT

# The progress line cut by Ctrl+C is one whole line in the log.
expect_log "$work/registro.log" "$work/run.out" "estado de salida 0: "
tail -n 1 "$work/registro.log.text" | grep -q -- '; resultado: cancelado$' ||
    fail "end record: $(tail -n 1 "$work/registro.log.text")"

[ -f "$local_folder/sub/pequeño.txt" ] && [ "$(stat -c %s "$local_folder/grande.bin")" -eq 314572800 ] ||
    fail "a local file was removed or changed"
server_commands > "$work/commands"
# After the broken store: back to the saved folder, then QUIT; or nothing,
# when the server (slowed by its rate limit, on a loaded machine) did not
# answer for the cut transfer within the way out's 4 s: its reply could
# not then be told from QUIT's, and the session is closed without a word.
after_store=$(sed -n '/^STOR$/h; /^STOR$/!H; ${x;p}' "$work/commands" | tr '\n' ' ')
case $after_store in
"STOR CWD QUIT " | "STOR ") ;;
*) fail "the commands after the interrupted store: $after_store" ;;
esac
echo "PASS: $kind SIG$signal during a transfer"
