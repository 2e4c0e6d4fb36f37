#!/usr/bin/env bash
# The session alone against a real server: with an empty local folder the
# run connects, logs in, protects data, probes the folder and quits; with a
# wrong password it reports the server's 530 line and sends no QUIT. The
# password of the good runs comes from a file only its owner can read
# (FTP_PASS_FILE), then from systemd's credential FTP_PASS.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

local_folder=$work/vacía
mkdir -p "$local_folder"
printf '%s\n' "$SERVER_PASS" >"$work/ftp-pass"
chmod 600 "$work/ftp-pass"
write_settings "$work/ok.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true FTP_PASS= \
    "FTP_PASS_FILE=$work/ftp-pass"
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
[INFO] Qué hacer: revise FTP_USER y la contraseña (el servidor rechazó el usuario o la contraseña)
$(closing_banner)
TEXT
grep -q 'no-es-la-clave' "$work/wrong.out" && fail "the password was printed"
server_commands | tail -n +13 > "$work/wrong.commands"
diff -u - "$work/wrong.commands" <<TEXT || fail "commands of the refused login"
AUTH
USER
PASS
TEXT

mkdir -p "$work/credenciales"
printf '%s\n' "$SERVER_PASS" >"$work/credenciales/FTP_PASS"
chmod 400 "$work/credenciales/FTP_PASS"
write_settings "$work/credential.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true FTP_PASS=
export CREDENTIALS_DIRECTORY=$work/credenciales
run_binary "$work/credential.conf" "$work/credential.out"
unset CREDENTIALS_DIRECTORY
expect_status 0
diff -u "$work/ok.out" "$work/credential.out" || fail "the run with the systemd credential"
grep -qF "$SERVER_PASS" "$work/ok.out" "$work/credential.out" && fail "the password was printed"
echo "PASS: $kind session"
