#!/usr/bin/env bash
# --comprobar against a real server that requires TLS session resumption on
# data connections: every step passes, exit status 0, and nothing changes
# on either side: no STOR or MKD reaches the server, its disk and the local
# folder stay as they were, the password is neither printed nor logged, and
# the log's records call it a check.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

local_folder="$work/Respaldo Local"
mkdir -p "$local_folder/sub"
printf 'uno\n' > "$local_folder/a.txt"
printf 'dos\n' > "$local_folder/sub/año.txt"
cp -a "$local_folder" "$work/original"
# Something for the listing to carry.
printf 'anterior\n' > "$SERVER_ROOT/ftpbrax/anterior.bak"

# disk_state DIR: every entry below DIR with its kind, size and times.
disk_state() {
    (cd "$1" && find . -printf '%y %s %T@ %C@ %p\n' | LC_ALL=C sort)
}
disk_state "$SERVER_ROOT" > "$work/server.before"

write_settings "$work/check.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true \
    LOG_FILE=registro.log
run_status=0
env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$work/check.conf" \
    timeout 120 "$binary" --comprobar > "$work/check.out" </dev/null || run_status=$?
expect_status 0
expect_output "$work/check.out" <<TEXT
[OK] Configuración: $work/check.conf
[OK] Conexión con localhost:$SERVER_PORT
[OK] Canal cifrado (AUTH TLS): certificado de localhost verificado
[OK] Inicio de sesión como $SERVER_USER
[OK] Protección de las conexiones de datos (PBSZ 0, PROT P)
[OK] Carpeta remota ftpbrax
[OK] Conexión de datos protegida: listado de ftpbrax, sesión TLS reanudada
[OK] Carpeta local $local_folder: 2 archivos, 0.00 MB
[OK] Sesión terminada (QUIT)

[OK] La subida nocturna funcionaría con esta configuración
TEXT

server_commands > "$work/check.commands"
diff -u - "$work/check.commands" <<TEXT || fail "commands of the check"
AUTH
USER
PASS
PBSZ
PROT
PWD
CWD
CWD
CWD
PASV
LIST
QUIT
TEXT
disk_state "$SERVER_ROOT" > "$work/server.after"
diff -u "$work/server.before" "$work/server.after" >&2 || fail "the server's disk changed"
diff -r "$work/original" "$local_folder" >&2 || fail "the local folder changed"

log=$work/registro.log
cut -c27- "$log" > "$log.text"
head -n 1 "$log.text" |
    grep -q '^--- Inicio de comprobación (no sube ni borra nada): subir-respaldo ' ||
    fail "start record: $(head -n 1 "$log.text")"
tail -n 1 "$log.text" | grep -q '^--- Fin de comprobación, estado de salida 0; duración ' ||
    fail "end record: $(tail -n 1 "$log.text")"
diff -u "$work/check.out" <(sed '1d;$d' "$log.text") >&2 ||
    fail "the log's lines differ from the console's"
! grep -qF -- "$SERVER_PASS" "$work/check.out" "$log" || fail "the password was printed or logged"
echo "PASS: $kind setup check"
