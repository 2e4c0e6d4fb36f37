#!/usr/bin/env bash
# The session alone against a real server: with an empty local folder the
# run connects, logs in, protects data, probes the folder and quits; with a
# wrong password it reports the server's 530 line and sends no QUIT.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

local_folder=$work/vacía
mkdir -p "$local_folder"
write_settings "$work/ok.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true
run_binary "$work/ok.conf" "$work/ok.out"
expect_status 0
expect_output "$work/ok.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 0

$DASH
$DASH

[OK] Archivos subidos: 0
$(closing_banner)
TEXT
server_commands > "$work/ok.commands"
diff -u - "$work/ok.commands" <<TEXT || fail "commands of the empty run"
AUTH
USER
PASS
PBSZ
PROT
PWD
CWD
CWD
PWD
CWD
CWD
QUIT
TEXT

# The password must not reach the console, not even in the failure line.
write_settings "$work/wrong.conf" "LOCAL_FOLDER=$local_folder" "FTP_PASS=no-es-la-clave"
run_binary "$work/wrong.conf" "$work/wrong.out"
expect_status 0
expect_output "$work/wrong.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...

[ERROR] 530 Login incorrect.
$(closing_banner)
TEXT
grep -q 'no-es-la-clave' "$work/wrong.out" && fail "the password was printed"
server_commands | tail -n +13 > "$work/wrong.commands"
diff -u - "$work/wrong.commands" <<TEXT || fail "commands of the refused login"
AUTH
USER
PASS
TEXT
echo "PASS: $kind session"
