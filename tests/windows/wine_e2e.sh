#!/usr/bin/env bash
# The Windows .exe, run under Wine, against a real vsftpd on loopback that
# requires TLS session reuse on every data connection.
#
#   wine_e2e.sh EXE ROOT_STORE_TOOL WORK
#
# Run 0 (no CA_FILE): the test CA, made anew for every run, is refused until
#   it is put into Windows' ROOT store, then trusted from there.
# Run 1 (settings from $SUBIR_RESPALDO_CONF, a local folder given with "/",
#   the password protected by --proteger-contrasena, read from a pipe, and
#   given as FTP_PASS_DPAPI): a tree with nested folders and Spanish names
#   lands byte for byte, the console lines are those of a normal run, and
#   every local file is removed. Wine's CryptProtectData has a key of its
#   own: this shows the round trip, not that another computer cannot read
#   the value.
# Run 2 (settings file beside the .exe; for the .exe of the unpacked
#   package, its sample settings filled in): a file with the DOS read-only
#   attribute is refused by Windows and kept; its line names it with "\"
#   throughout and says it is read-only and what to do; the other file is
#   removed.
# Run 3 (a server slowed to 100 kB/s): Ctrl+C while a file is being sent
#   is the user interrupt: the cancel line after the open progress line, the
#   closing banner, exit status 0, and every local file still in place.
# Run 4: --version, /? and --help are answered, an unknown argument (one
#   with an accent too, read from the wide command line) is refused with
#   status 2; none of them starts the run or removes a file.
# Runs 0 (untrusted certificate), 6 (refused login) and 8 (LOCAL_FOLDER on a
#   drive that is not there): each failure's line is followed by what to do,
#   and the Event Log entry's text carries it.
# Run 5: --proteger-contrasena on a console (a pseudo-terminal): the
#   password typed twice is not shown, and the printed value gives it back,
#   "ñ" included; two different entries are refused with status 2.
# Notice: runs 1 (correct) and 6 (refused login) request their URL of a
#   small HTTPS service on loopback (tests/support/notice_https_server.py)
#   with the placeholders filled; run 6's service answers 500, which gives
#   the [AVISO] line and changes nothing else; the URL's secret shows in no
#   output and no Event Log text.
# Event Log: Wine's ReportEventW stores nothing; it passes each entry to its
#   debug channel, which WINEDEBUG=+eventlog shows on the error output as
#   "err:" (error), "warn:" (warning) or "trace:" (information), with the
#   text, and a "fixme:" line with the type and event ID. Runs 1 (correct),
#   2 (a removal refused) and 6 (login refused, EXIT_STATUS_BY_VERDICT on:
#   status 4) are checked that way; the message table, the registered
#   source and what Event Viewer shows are beyond Wine.
# Needs root (vsftpd logs in a system user); WINEPREFIX etc. from env.sh.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"

usage="usage: wine_e2e.sh EXE ROOT_STORE_TOOL WORK"
exe=$(realpath "${1:?$usage}")
root_store_tool=$(realpath "${2:?$usage}")
work=$(realpath -m "${3:?$usage}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$here/../.." && pwd)

# A failed check is counted and the runs go on, so that one look at the
# Windows leg shows every fault.
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# shellcheck source=../support/e2e_common.sh
source "$here/../support/e2e_common.sh"

rm -rf "$work"
mkdir -p "$work"
# vsftpd's login user must be able to walk down to its root.
chmod 755 "$work"

certs="$work/certs"
"$repo_dir/tests/support/make_certs.sh" "$certs" >/dev/null

server="$work/server"
slow_server="$work/slow-server"
notice_pid=
trap '"$repo_dir/tests/servers/stop-server.sh" "$server"; "$repo_dir/tests/servers/stop-server.sh" "$slow_server"; [ -z "$notice_pid" ] || kill "$notice_pid"' EXIT
"$repo_dir/tests/servers/start-vsftpd.sh" "$server" "$certs" >/dev/null
# shellcheck disable=SC1091
source "$server/server.env"

# The monitoring service of the notice after the night: HTTPS on loopback
# with a certificate of the test CA; every target requested lands in
# $notice_requests. The token stands for the service's secret: it must
# show in no output and no Event Log entry.
notice_requests="$work/notice-requests.txt"
: >"$notice_requests"
python3 "$repo_dir/tests/support/notice_https_server.py" "$certs/localhost.pem" \
    "$certs/localhost.key" "$work/notice-port" "$notice_requests" &
notice_pid=$!
for _ in $(seq 100); do
    [ -s "$work/notice-port" ] && break
    sleep 0.1
done
notice_origin="https://127.0.0.1:$(cat "$work/notice-port")"
notice_token=tok-7c4e19b2
# no_token FILE...: the service's secret appears in none of them.
no_token() {
    local file
    for file in "$@"; do
        ! grep -qF "$notice_token" "$file" || fail "the notice URL's secret appears in $file"
    done
}
remote="$SERVER_ROOT/ftpbrax"

# The Unix path as Wine's Z: drive shows it, with "/" or "\" between names.
z_slash() { printf 'Z:%s' "$1"; }
z_backslash() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# wine_settings FILE LOCAL_FOLDER [KEY=VALUE...]: the settings of a run of
# the .exe: the server by its address, the CA as Windows names it, and
# AUTO_DELETE on; the given keys replace these.
wine_settings() {
    local file=$1 local_folder=$2
    shift 2
    write_settings "$file" FTP_HOST=127.0.0.1 "LOCAL_FOLDER=$local_folder" AUTO_DELETE=sí \
        "CA_FILE=$(z_backslash "$certs/ca.pem")" "$@"
}

# size_mb BYTES: the size as the progress line shows it.
size_mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }

# run_exe OUT EXE [VAR=VALUE...]: runs the .exe under Wine, its standard
# output to OUT with the CR of each CR LF taken away; the exit status must be
# $EXPECTED_STATUS (0 unless set).
run_exe() {
    local out=$1 program=$2
    shift 2
    local status=0
    env "$@" wine "$program" </dev/null >"$out.raw" 2>"$out.err" || status=$?
    tr -d '\r' <"$out.raw" >"$out"
    [ "$status" -eq "${EXPECTED_STATUS:-0}" ] ||
        fail "$program ended with status $status, not ${EXPECTED_STATUS:-0}"
    if grep -qF "$SERVER_PASS" "$out.raw"; then
        fail "the password appears in the output"
    fi
}

# Normal run: the lines of a run in which every file is stored, with
# AUTO_DELETE on. $1 = LOCAL_FOLDER as written in the settings, $2 = number
# of files removed, then "name bytes" pairs for the progress lines.
expected_run() {
    local local_folder=$1 removed=$2
    shift 2
    local total=$(($# / 2)) number=0
    opening_banner "$local_folder"
    printf '\nConectando a 127.0.0.1:%s...\n[OK] Conectado\n\n' "$SERVER_PORT"
    printf 'Archivos a subir: %s\n\n%s\n' "$total" "$DASH"
    while [ $# -gt 0 ]; do
        number=$((number + 1))
        printf '[%s/%s] %s (%s MB)... ✓\n' "$number" "$total" "$1" "$(size_mb "$2")"
        shift 2
    done
    printf '%s\n\n[OK] Archivos subidos: %s\n' "$DASH" "$total"
    printf '\nBorrando archivos locales...\n'
    cat  # the lines of failed removals, from the caller
    printf '[OK] %s archivos eliminados\n\n' "$removed"
    closing_banner
}

# event_entry ERR_FILE KIND TYPE TEXT...: the run's error output holds one
# Event Log entry: Wine's "fixme:" line with TYPE (0x0001 error, 0x0002
# warning, 0x0004 information) and event ID 1, and its text on a KIND line
# (err, warn, trace) that holds each TEXT (Wine shows "ó" as "\00f3").
event_entry() {
    local err=$1 kind=$2 type=$3 text
    shift 3
    [ "$(grep -c 'ReportEventW (' "$err")" -eq 1 ] ||
        fail "not one Event Log entry in $err: $(grep ReportEventW "$err")"
    grep -q "ReportEventW ([^,]*,$type,0x0000,0x00000001," "$err" ||
        fail "the entry is not of type $type with event ID 1: $(grep 'ReportEventW (' "$err")"
    local line
    line=$(grep "^[0-9a-f]*:$kind:eventlog:ReportEventW " "$err" || true)
    [ -n "$line" ] || fail "no $kind:eventlog line in $err"
    for text in "$@"; do
        grep -qF -- "$text" <<<"$line" || fail "the entry's text lacks $text: $line"
    done
}

# entry_is_end_record ERR_FILE LOG_FILE: the Event Log entry's text, as far
# as Wine's debug channel shows it (it cuts a long text short with "..."),
# is the last end record of LOG_FILE, whose whole text the checks then read.
entry_is_end_record() {
    python3 - "$1" "$2" <<'PY' || fail "the Event Log entry of $1 is not the end record of $2"
import re, sys
err, log = sys.argv[1:]
lines = [l for l in open(err, encoding="utf-8", errors="replace") if ":eventlog:ReportEventW " in l]
match = re.search(r'ReportEventW L"(.*?)("\.\.\.|")\s*$', lines[0]) if lines else None
if not match:
    sys.exit("no entry text")
shown, cut = match.group(1), match.group(2) != '"'
records = [l.rstrip("\r\n").split(" ", 1)[1] for l in open(log, encoding="utf-8")
           if " --- Fin" in l]
def as_wine_shows(text):
    return "".join("\\\\" if c == "\\" else c if 0x20 <= ord(c) < 0x7f else "\\%04x" % ord(c)
                   for c in text)
expected = as_wine_shows(records[-1]) if records else ""
if not (expected.startswith(shown) if cut else expected == shown):
    sys.exit(f"{shown!r} is not {expected!r}")
PY
}

# ---------------------------------------------------------------- run 0
echo "== Wine, run 0: Windows' ROOT store as trust anchors"
mkdir -p "$work/local0"
conf0="$work/run0.conf"
wine_settings "$conf0" "$(z_slash "$work/local0")" "LOG_FILE=$(z_backslash "$work/run0.log")"
sed -i '/^CA_FILE/d' "$conf0"
run_exe "$work/run0a.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf0")" WINEDEBUG=+eventlog
grep -q '^\[ERROR\] SSL: certificate verify failed' "$work/run0a.out" ||
    fail "without CA_FILE and without the CA in the store the server should have been refused ($work/run0a.out)"
# The refusal explained on the line after it, with the names the
# certificate holds, and in the Event Log entry's text.
untrusted_explained="[INFO] Qué hacer: pida al administrador del servidor el certificado de su autoridad (en PEM) e indíquelo en CA_FILE (ninguna autoridad en la que este equipo confía firmó el certificado; es para localhost, 127.0.0.1, 127.0.0.2, ::1)"
grep -A1 '^\[ERROR\] SSL: certificate verify failed' "$work/run0a.out" | tail -n 1 |
    grep -qxF "$untrusted_explained" ||
    fail "the untrusted certificate is not explained on the next line ($work/run0a.out)"
event_entry "$work/run0a.out.err" err 0x0001 '; resultado: sin sesi\00f3n (SSL: certificate verify failed'
entry_is_end_record "$work/run0a.out.err" "$work/run0.log"
grep -qF "; qué hacer: ${untrusted_explained#\[INFO\] Qué hacer: })" "$work/run0.log" ||
    fail "the end record lacks what to do about the untrusted certificate ($work/run0.log)"
ca_in_store="$(z_backslash "$certs/ca.pem")"
wine "$root_store_tool" add "$ca_in_store" || fail "could not put the CA into the ROOT store"
run_exe "$work/run0b.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf0")"
# This prefix keeps no test CA: each run makes a new one.
wine "$root_store_tool" remove "$ca_in_store" || true
grep -qx '\[OK\] Conectado' "$work/run0b.out" ||
    fail "with the CA in the ROOT store the server should have been accepted ($work/run0b.out)"

# ---------------------------------------------------------------- run 1
echo "== Wine, run 1: nested tree with Spanish names"
local1="$work/local1/Respaldo Año"
mkdir -p "$local1/año 2026/más/ñandú" "$local1/vacía"
printf 'raíz\r\n' >"$local1/índice.txt"
head -c 5000 /dev/urandom >"$local1/año 2026/canción.bin"
# Every byte value, many 8192-byte blocks, a size that is no rounding tie.
for _ in $(seq 1200); do
    printf "$(printf '\\%03o' $(seq 0 255))"
done >"$local1/año 2026/más/ñandú/bytes 0-255.dat"
: >"$local1/año 2026/más/vacío.txt"
cp -a "$work/local1" "$work/reference1"

# The password as a user protects it; an empty line is refused.
protect_out="$work/protect.out"
status=0
printf '%s\r\n' "$SERVER_PASS" | wine "$exe" --proteger-contrasena >"$protect_out.raw" \
    2>"$protect_out.err" || status=$?
tr -d '\r' <"$protect_out.raw" >"$protect_out"
[ "$status" -eq 0 ] || fail "--proteger-contrasena ended with status $status"
! grep -qF "$SERVER_PASS" "$protect_out.raw" || fail "--proteger-contrasena printed the password"
protected=$(sed -n 's/^FTP_PASS_DPAPI = \([A-Za-z0-9+\/=]*\)$/\1/p' "$protect_out")
[ -n "$protected" ] && [ "$(wc -l <"$protect_out")" -eq 2 ] &&
    [ "$(sed -n 2p "$protect_out")" = "[OK] Copie la línea anterior en subir-respaldo.conf en lugar de la línea FTP_PASS (bórrela). Solo este equipo puede descifrarla." ] ||
    fail "--proteger-contrasena printed other lines ($protect_out)"
status=0
printf '\r\n' | wine "$exe" --proteger-contrasena >"$work/protect-empty.raw" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || fail "an empty password: exit status $status, not 2"
[ "$(tr -d '\r' <"$work/protect-empty.raw")" = "[ERROR] No se protegió la contraseña: la primera línea está vacía" ] ||
    fail "an empty password: $(cat "$work/protect-empty.raw")"

conf1="$work/run1.conf"
wine_settings "$conf1" "$(z_slash "$local1")" FTP_PASS= "FTP_PASS_DPAPI=$protected" \
    "NOTIFY_URL_SUCCESS=$notice_origin/ok/$notice_token?r={resultado}&n={subidos}" \
    "NOTIFY_URL_FAILURE=$notice_origin/fallo/$notice_token?r={resultado}"
run_exe "$work/run1.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf1")" WINEDEBUG=+eventlog

expected_run "$(z_slash "$local1")" 4 \
    "índice.txt" 7 "canción.bin" 5000 "bytes 0-255.dat" $((1200 * 256)) "vacío.txt" 0 \
    </dev/null >"$work/run1.expected"
expect_output "$work/run1.out" <"$work/run1.expected"
same_files "$work/reference1/Respaldo Año" "$remote"

event_entry "$work/run1.out.err" trace 0x0004 \
    'L"--- Fin, estado de salida 0: 4 subidos, 0 fallidos, 4 eliminados, 0 conservados; duraci\00f3n 0:00:' \
    '; resultado: correcto; aviso enviado a 127.0.0.1"'
# The notice of a correct night: its URL once, its placeholders filled.
[ "$(cat "$notice_requests")" = "/ok/$notice_token?r=correcto&n=4" ] ||
    fail "run 1's notice: $(cat "$notice_requests")"
no_token "$work/run1.out" "$work/run1.out.err"

# Every file removed; the folders, emptied or not, stay.
left=$(find "$local1" -type f | wc -l)
[ "$left" -eq 0 ] || fail "$left local files left after run 1"
for dir in "año 2026/más/ñandú" "vacía"; do
    [ -d "$local1/$dir" ] || fail "the local folder $dir was removed"
done

# ---------------------------------------------------------------- run 2
echo "== Wine, run 2: read-only file, settings beside the .exe"
rm -rf "${remote:?}"/*
local2="$work/local2/Respaldo"
mkdir -p "$local2/sub carpeta"
printf 'no se puede borrar\n' >"$local2/sub carpeta/solo lectura ñ.txt"
printf 'se borra\n' >"$local2/normal.txt"
cp -a "$work/local2" "$work/reference2"
# The DOS read-only attribute, set the way a Windows user would.
wine cmd /c attrib +r "$(z_backslash "$local2/sub carpeta/solo lectura ñ.txt")" >/dev/null 2>&1 ||
    fail "attrib +r failed"

beside="$work/bin"
mkdir -p "$beside"
cp "$exe" "$beside/subir-respaldo.exe"
sample="$(dirname "$exe")/subir-respaldo.conf.ejemplo"
run2_status=0
if [ -f "$sample" ]; then
    # The sample turns EXIT_STATUS_BY_VERDICT on: the read-only file that
    # stays makes the night "con fallos", status 3.
    run2_status=3
    # The .exe of the unpacked package: its sample settings, filled in as a
    # user would (the values changed, comments, BOM and CR LF kept), are the
    # settings beside the .exe.
    python3 - "$sample" "$beside/subir-respaldo.conf" FTP_HOST=127.0.0.1 \
        "FTP_PORT=$SERVER_PORT" "FTP_USER=$SERVER_USER" "FTP_PASS=$SERVER_PASS" \
        "LOCAL_FOLDER=$(z_slash "$local2")" REMOTE_FOLDER=/ftpbrax AUTO_DELETE=sí \
        "CA_FILE=$(z_backslash "$certs/ca.pem")" LOG_FILE=registro.log <<'PY' ||
import re, sys
sample, target, pairs = sys.argv[1], sys.argv[2], dict(a.split("=", 1) for a in sys.argv[3:])
text = open(sample, "rb").read().decode("utf-8")
for key, value in pairs.items():
    text, found = re.subn(r"(?m)^" + key + r" *=[^\r\n]*", lambda m: key + " = " + value, text)
    if found != 1:
        sys.exit(f"the sample has {found} lines for {key}")
open(target, "wb").write(text.encode("utf-8"))
PY
        fail "the sample settings could not be filled in"
else
    wine_settings "$beside/subir-respaldo.conf" "$(z_slash "$local2")"
fi
age_local_files "$local2"
EXPECTED_STATUS=$run2_status run_exe "$work/run2.out" "$beside/subir-respaldo.exe" WINEDEBUG=+eventlog

readonly_path="$(z_backslash "$local2/sub carpeta/solo lectura ñ.txt")"
# The file stays as its attribute says, and its line tells why and what to
# do, not the system's bare "Access denied".
refusal="[✗] Error borrando $readonly_path: es de solo lectura y se conserva (ya está en el servidor); si debe borrarse después de subirlo, quítele el atributo \"Solo lectura\""
grep -qxF "$refusal" "$work/run2.out" ||
    fail "no line for the read-only file that says it is read-only: $(grep -F 'Error borrando' "$work/run2.out" || true)"
printf '%s\n' "$refusal" |
    expected_run "$(z_slash "$local2")" 1 "solo lectura ñ.txt" 19 "normal.txt" 9 >"$work/run2.expected"
expect_output "$work/run2.out" <"$work/run2.expected"
same_files "$work/reference2/Respaldo" "$remote"

cmp -s "$local2/sub carpeta/solo lectura ñ.txt" "$work/reference2/Respaldo/sub carpeta/solo lectura ñ.txt" ||
    fail "the read-only file was not left intact"
[ ! -e "$local2/normal.txt" ] || fail "normal.txt was not removed"
event_entry "$work/run2.out.err" warn 0x0002 \
    "L\"--- Fin, estado de salida $run2_status: 2 subidos, 0 fallidos, 1 eliminados, 1 conservados; " \
    '; resultado: con fallos"'

# ---------------------------------------------------------------- run 3
echo "== Wine, run 3: a second run beside it, then Ctrl+C during a transfer"
FTP_RATE_LIMIT=100000 "$repo_dir/tests/servers/start-vsftpd.sh" "$slow_server" "$certs" >/dev/null
slow_port=$(sed -n 's/^SERVER_PORT=//p' "$slow_server/server.env")
local3="$work/local3"
mkdir -p "$local3"
head -c 3000000 /dev/urandom >"$local3/grande.bin"
cp -a "$local3" "$work/reference3"
conf3="$work/run3.conf"
wine_settings "$conf3" "$(z_slash "$local3")" "FTP_PORT=$slow_port"

SUBIR_RESPALDO_CONF="$(z_backslash "$conf3")" wine "$exe" </dev/null >"$work/run3.out.raw" 2>"$work/run3.out.err" &
program=$!  # the wine loader execs into the Windows process: same pid
# Ctrl+C as soon as the progress line shows: the transfer is then under way,
# and at 100 kB/s it lasts half a minute.
wait_for --while-running "$program" grep -qs 'grande.bin' "$work/run3.out.raw" || true
# Meanwhile a second run on the same folder, named in other letters (the
# same folder to Windows): it holds nothing, sends nothing, and ends with 5.
conf3b="$work/run3b.conf"
wine_settings "$conf3b" "$(z_slash "$work/LOCAL3")" "FTP_PORT=$slow_port"
second_status=0
SUBIR_RESPALDO_CONF="$(z_backslash "$conf3b")" wine "$exe" </dev/null >"$work/run3b.out.raw" \
    2>"$work/run3b.out.err" || second_status=$?
[ "$second_status" -eq 5 ] || fail "a second run beside run 3 ended with $second_status, not 5"
tr -d '\r' <"$work/run3b.out.raw" | diff - <(printf '%s\n' "[ERROR] Ya hay otra ejecución en curso sobre la carpeta local $(z_slash "$work/LOCAL3"); esta termina sin conectar, sin subir y sin borrar nada") >"$work/run3b.diff" ||
    fail "the second run's output ($work/run3b.diff):$(printf '\n'; cat "$work/run3b.diff")"
kill -0 "$program" 2>/dev/null || fail "run 3 ended before the second run was tried beside it"
ctrl_c_and_wait "$program"
expect_status 0
tr -d '\r' <"$work/run3.out.raw" >"$work/run3.out"
tail -n 5 "$work/run3.out" >"$work/run3.tail"
{
    printf '%s\n' "[1/1] grande.bin (2.86 MB)... " "[INFO] Cancelado por usuario"
    closing_banner
} | diff "$work/run3.tail" - >"$work/run3.diff" ||
    fail "other output after Ctrl+C ($work/run3.diff):$(printf '\n'; cat "$work/run3.diff")"
cmp -s "$local3/grande.bin" "$work/reference3/grande.bin" || fail "Ctrl+C touched the local file"
# QUIT after Ctrl+C; or nothing after the store, when the slowed server did
# not answer for the cut transfer within the way out's 4 s (its reply could
# not then be told from QUIT's, and the session is closed without a word).
if ! grep -q '"QUIT"' "$slow_server/vsftpd.log"; then
    last_command=$(grep -o 'FTP command: Client "[^"]*", "[A-Z]*' "$slow_server/vsftpd.log" | tail -n 1 |
        sed 's/.*"//')
    [ "$last_command" = STOR ] || fail "after Ctrl+C: no QUIT, and $last_command after the store"
fi

echo "== Wine, run 4: arguments answered or refused, the run never started"
local4="$work/local4"
mkdir -p "$local4"
printf 'no se toca\n' >"$local4/respaldo.bak"
conf4="$work/run4.conf"
wine_settings "$conf4" "$(z_slash "$local4")"
version=$(sed -n 's/^project(subir_respaldo VERSION \([0-9.]*\).*/\1/p' "$repo_dir/CMakeLists.txt")
# argument, exit status, first line of the output
while IFS='|' read -r argument status first_line; do
    out="$work/run4.out"
    actual=0
    LC_ALL=C.UTF-8 SUBIR_RESPALDO_CONF="$(z_backslash "$conf4")" wine "$exe" "$argument" </dev/null \
        >"$out.raw" 2>"$out.err" || actual=$?
    tr -d '\r' <"$out.raw" >"$out"
    [ "$actual" -eq "$status" ] || fail "$argument: exit status $actual, not $status"
    [ "$(head -n 1 "$out")" = "$first_line" ] ||
        fail "$argument: printed $(head -n 1 "$out"), not $first_line"
    ! grep -q 'SUBIDA DE ARCHIVOS' "$out" || fail "$argument started the run"
done <<ROWS
--version|0|subir-respaldo $version
/?|0|Uso: subir-respaldo [--comprobar | --version | --help | --proteger-contrasena]
--help|0|Uso: subir-respaldo [--comprobar | --version | --help | --proteger-contrasena]
--borrar|2|[ERROR] Argumento no reconocido: --borrar (subir-respaldo --help muestra el uso)
--proteger-contraseña|2|[ERROR] No se protegió la contraseña: la primera línea está vacía
año|2|[ERROR] Argumento no reconocido: año (subir-respaldo --help muestra el uso)
ROWS
[ -f "$local4/respaldo.bak" ] || fail "an argument run removed the local file"

echo "== Wine, run 5: the password typed on a console, not shown"
# A pseudo-terminal is a console to Wine: the two prompts, the typed text
# not echoed, and the printed value giving back what was typed (the
# server's password: --comprobar logs in with it). Two different typed
# passwords, one with "ñ", are refused.
typed_password="Clave-ñ-Secreta"
console_run() {  # console_run FIRST SECOND OUT: types both, writes what showed
    python3 - "$exe" "$1" "$2" "$3" <<'PY'
import os, pty, re, select, sys, time
exe, first, second, target = sys.argv[1:]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("wine", ["wine", exe, "--proteger-contrasena"])
shown = b""
def read(seconds):
    global shown
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return
        if not chunk:
            return
        shown += chunk
# Wine's console draws one character at a time between escape sequences.
def text():
    return re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]|\s", b"", shown).decode("utf-8", "replace")
for answer in (first, second):
    end = time.time() + 30
    count = text().count(":")
    while text().count(":") == count and time.time() < end:
        read(0.2)
    os.write(fd, answer.encode() + b"\r")
read(5)
_, status = os.waitpid(pid, 0)
read(0)
open(target, "w").write(f"{os.waitstatus_to_exitcode(status)}\n{text()}\n")
PY
}
console_run "$SERVER_PASS" "$SERVER_PASS" "$work/console.out" || fail "the console run failed"
[ "$(head -n 1 "$work/console.out")" = 0 ] || fail "typed on a console: status $(head -n 1 "$work/console.out")"
! grep -qF "$SERVER_PASS" "$work/console.out" || fail "the typed password was shown ($work/console.out)"
protected=$(sed -n 's/.*FTP_PASS_DPAPI=\([A-Za-z0-9+\/=]*\)\[OK\].*/\1/p' "$work/console.out")
[ -n "$protected" ] || fail "no FTP_PASS_DPAPI line after typing ($work/console.out)"
conf5="$work/run5.conf"
wine_settings "$conf5" "$(z_slash "$local4")" FTP_PASS= "FTP_PASS_DPAPI=$protected"
SUBIR_RESPALDO_CONF="$(z_backslash "$conf5")" wine "$exe" --comprobar </dev/null 2>/dev/null |
    tr -d '\r' >"$work/console-check.out" || true
grep -qF "[OK] Inicio de sesión como $SERVER_USER" "$work/console-check.out" ||
    fail "the typed password did not come back from its value ($work/console-check.out)"
# A night whose settings are unusable leaves an error entry. The folder is
# named like the password, as small offices do: the path shows as it is.
named="$work/$typed_password"
mkdir -p "$named"
printf 'FTP_PASS = %s\r\n' "$typed_password" >"$named/sin-host.conf"
SUBIR_RESPALDO_CONF="$(z_backslash "$named/sin-host.conf")" WINEDEBUG=+eventlog wine "$exe" </dev/null \
    2>"$work/console-check.err" | tr -d '\r' >"$work/console-check.out" || true
grep -qF 'Falta FTP_HOST' "$work/console-check.out" &&
    grep -qF "\\$typed_password\\sin-host.conf" "$work/console-check.out" ||
    fail "unusable settings: no \"Falta FTP_HOST\" naming the file as it is ($work/console-check.out)"
event_entry "$work/console-check.err" err 0x0001 'Falta FTP_HOST' 'sin-host.conf'
console_run "$typed_password" "otra" "$work/console-differ.out" || fail "the console run failed"
# Wine's console shows the accents of its output as two characters each:
# the check keeps to plain letters.
[ "$(head -n 1 "$work/console-differ.out")" = 2 ] &&
    grep -qF "[ERROR]Noseprotegi" "$work/console-differ.out" &&
    grep -qF "lasdoscontrase" "$work/console-differ.out" && ! grep -qF "FTP_PASS_DPAPI" "$work/console-differ.out" ||
    fail "two different passwords were not refused ($work/console-differ.out)"

echo "== Wine, run 6: login refused, the exit status by verdict, an error entry"
conf6="$work/run6.conf"
: >"$notice_requests"
# The failure URL's service answers 500: one [AVISO] line, and the night's
# verdict, exit status and files as without a notice.
wine_settings "$conf6" "$(z_slash "$local4")" FTP_PASS=no-es-esta EXIT_STATUS_BY_VERDICT=sí \
    "LOG_FILE=$(z_backslash "$work/run6.log")" \
    "NOTIFY_URL_SUCCESS=$notice_origin/ok/$notice_token" \
    "NOTIFY_URL_FAILURE=$notice_origin/caido/$notice_token?r={resultado}&m={motivo}"
actual=0
SUBIR_RESPALDO_CONF="$(z_backslash "$conf6")" WINEDEBUG=+eventlog wine "$exe" </dev/null \
    >"$work/run6.out.raw" 2>"$work/run6.out.err" || actual=$?
[ "$actual" -eq 4 ] || fail "a refused login with EXIT_STATUS_BY_VERDICT ended with $actual, not 4"
event_entry "$work/run6.out.err" err 0x0001 \
    'L"--- Fin, estado de salida 4: 0 subidos, 0 fallidos, 0 eliminados, 0 conservados; ' \
    '; resultado: sin sesi\00f3n (530 '
entry_is_end_record "$work/run6.out.err" "$work/run6.log"
grep -qF '; aviso no enviado a 127.0.0.1 (el servidor respondió 500' "$work/run6.log" ||
    fail "run 6: the end record lacks the failed notice ($work/run6.log)"
[ -f "$local4/respaldo.bak" ] || fail "a refused login removed the local file"
tr -d '\r' <"$work/run6.out.raw" >"$work/run6.out"
# What to do, on the line after the refusal and in the entry's text.
grep -A1 '^\[ERROR\] 530 ' "$work/run6.out" | tail -n 1 |
    grep -qxF "[INFO] Qué hacer: revise FTP_USER y la contraseña (el servidor rechazó el usuario o la contraseña)" ||
    fail "run 6: the refused login is not explained on the next line ($work/run6.out)"
grep -qF '(530 Login incorrect.; qué hacer: revise FTP_USER y la contraseña (el servidor rechazó el usuario o la contraseña)); aviso no enviado' "$work/run6.log" ||
    fail "run 6: the end record lacks what to do about the refused login ($work/run6.log)"
! grep -qF no-es-esta "$work/run6.out" "$work/run6.out.err" || fail "run 6: the password shows"
grep -qx "\[AVISO\] No se pudo enviar el aviso: 127.0.0.1: el servidor respondió 500 Internal Server Error (2 intentos)" \
    "$work/run6.out" || fail "run 6: no [AVISO] line for the failed notice ($work/run6.out)"
[ "$(tail -n 3 "$work/run6.out" | sed -n 2p)" = "COMPLETADO" ] ||
    fail "run 6: the closing banner is not the console's last lines"
[ "$(wc -l <"$notice_requests")" -eq 2 ] && [ "$(sort -u "$notice_requests" | wc -l)" -eq 1 ] &&
    grep -qF "/caido/$notice_token?r=sin%20sesi%C3%B3n&m=530%20" "$notice_requests" ||
    fail "run 6's notice: $(cat "$notice_requests")"
no_token "$work/run6.out" "$work/run6.out.err"

# ---------------------------------------------------------------- run 7
# Wine reaches \\server\share\... through $WINEPREFIX/dosdevices/unc/server/
# share, its stand-in for a network share: the path goes through the
# program as a share's path would on Windows (complete, "\\?\UNC\" for the
# long form), and the lock and the identity checks of the removal work on
# it. Whether a real server's share answers the same is not seen here.
echo "== Wine, run 7: LOCAL_FOLDER on a share (\\\\servidor\\carpeta\\...)"
rm -rf "${remote:?}"/*
share7="$work/share7"
mkdir -p "$share7/noche/sub"
printf 'copia\r\n' >"$share7/noche/copia.bak"
printf 'otra\n' >"$share7/noche/sub/otra.bak"
cp -a "$share7/noche" "$work/reference7"
mkdir -p "$WINEPREFIX/dosdevices/unc/subir-e2e"
ln -sfn "$share7" "$WINEPREFIX/dosdevices/unc/subir-e2e/respaldos"
share_folder='\\subir-e2e\respaldos\noche'
conf7="$work/run7.conf"
wine_settings "$conf7" "$share_folder"
age_local_files "$share7/noche"  # the share's path is not one age_local_files can follow
run_exe "$work/run7.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf7")"
expected_run "$share_folder" 2 "copia.bak" 7 "otra.bak" 5 </dev/null >"$work/run7.expected"
expect_output "$work/run7.out" <"$work/run7.expected"
same_files "$work/reference7" "$remote"
left=$(find "$share7/noche" -type f | wc -l)
[ "$left" -eq 0 ] || fail "$left files left on the share after run 7"
# The share's root, and a drive's administrative share, are refused before
# anything is connected.
for refused in '\\subir-e2e\respaldos' '\\subir-e2e\c$\noche'; do
    printf 'queda\n' >"$share7/queda.bak"
    wine_settings "$conf7" "$refused"
    EXPECTED_STATUS=2 run_exe "$work/run7b.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf7")"
    grep -qF "LOCAL_FOLDER $refused no sirve como carpeta de respaldos" "$work/run7b.out" ||
        fail "LOCAL_FOLDER $refused was not refused: $(cat "$work/run7b.out")"
    ! grep -q 'Conectando' "$work/run7b.out" || fail "LOCAL_FOLDER $refused: the run connected"
    [ -f "$share7/queda.bak" ] || fail "LOCAL_FOLDER $refused: a file of the share was removed"
done
rm -f "$WINEPREFIX/dosdevices/unc/subir-e2e/respaldos"
rmdir "$WINEPREFIX/dosdevices/unc/subir-e2e" 2>/dev/null || true

# ---------------------------------------------------------------- run 8
echo "== Wine, run 8: the backup folder on a drive that is not there"
# A USB disk left unplugged: the drive letter names nothing in this prefix.
missing_drive=Q
[ ! -e "$WINEPREFIX/dosdevices/${missing_drive,,}:" ] || fail "drive $missing_drive: exists in the prefix"
conf8="$work/run8.conf"
wine_settings "$conf8" "$missing_drive:\Respaldo\Actual" "LOG_FILE=$(z_backslash "$work/run8.log")"
run_exe "$work/run8.out" "$exe" SUBIR_RESPALDO_CONF="$(z_backslash "$conf8")" WINEDEBUG=+eventlog
{
    printf '%s\n' "[ERROR] Carpeta local no existe: $missing_drive:\Respaldo\Actual" \
        "[INFO] Qué hacer: conecte la unidad $missing_drive: o corrija LOCAL_FOLDER (esa unidad no está en este equipo)"
} >"$work/run8.expected"
grep -A1 '^\[ERROR\] Carpeta local no existe' "$work/run8.out" | diff "$work/run8.expected" - >"$work/run8.diff" ||
    fail "the missing drive's lines ($work/run8.diff):$(printf '\n'; cat "$work/run8.diff")"
event_entry "$work/run8.out.err" warn 0x0002 '; resultado: con fallos (Carpeta local no existe: ' \
    "; qu\\00e9 hacer: conecte la unidad $missing_drive: o corrija LOCAL_FOLDER"
entry_is_end_record "$work/run8.out.err" "$work/run8.log"
grep -qF "; resultado: con fallos (Carpeta local no existe: $missing_drive:\Respaldo\Actual; qué hacer: conecte la unidad $missing_drive: o corrija LOCAL_FOLDER (esa unidad no está en este equipo))" "$work/run8.log" ||
    fail "run 8: the end record lacks what to do about the missing drive ($work/run8.log)"

if [ "$failures" -ne 0 ]; then
    echo "wine_e2e: $failures failures" >&2
    exit 1
fi
echo "wine_e2e: all passed"
