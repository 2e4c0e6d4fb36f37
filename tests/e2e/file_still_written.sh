#!/usr/bin/env bash
# The backup software writes a file in bursts with pauses and holds it open
# in between: the night that catches it between two bursts stores its first
# part and must keep it, with its line; the rest of the file is not lost,
# and the next night stores it whole and removes it.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

local_folder=$work/Actual
mkdir -p "$local_folder"
file="$local_folder/diario en curso.log"
# The writer: 64 KiB, a pause long beyond the night's run, 640 KiB more.
(
    head -c 65536 /dev/urandom
    sleep 8
    head -c 655360 /dev/urandom
) >"$file" &
writer=$!
wait_for test -s "$file" || fail "the writer wrote nothing"
[ "$(stat -c %s "$file")" -eq 65536 ] || fail "the first burst is not all there yet"
write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true

run_binary "$work/run.conf" "$work/first.out"
expect_status 0
expect_output "$work/first.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 1

$DASH
[1/1] diario en curso.log (0.06 MB)... ✓
$DASH

[OK] Archivos subidos: 1

Borrando archivos locales...
[✗] Se conserva $file: otro programa lo tiene abierto y puede que aún lo esté escribiendo; se subirá entero otra noche
[OK] 0 archivos eliminados

$(closing_banner)
TEXT
kill -0 "$writer" 2>/dev/null || fail "the writer ended before the night did: the test proves nothing"
wait "$writer"
[ "$(stat -c %s "$file")" -eq 720896 ] || fail "the file lost bytes: $(stat -c %s "$file")"

# The next night, well after the last write.
age_local_files "$local_folder"
whole=$(sha256sum <"$file")
run_binary "$work/run.conf" "$work/second.out"
expect_status 0
grep -qxF "[OK] 1 archivos eliminados" "$work/second.out" || fail "the whole file was not removed"
[ ! -e "$file" ] || fail "the whole file is still there"
[ "$(sha256sum <"$SERVER_ROOT/ftpbrax/diario en curso.log")" = "$whole" ] ||
    fail "the server does not hold the whole file"
echo "PASS: $kind file still being written is kept until it is whole"
