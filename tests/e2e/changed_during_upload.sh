#!/usr/bin/env bash
# The backup software may write a new version of a file while it is being
# sent: such a file must survive the clean-up (the server may hold a torn
# copy), with its failure line, while the untouched file is removed.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
FTP_RATE_LIMIT=1048576 start_server "$kind"

local_folder=$work/Actual
mkdir -p "$local_folder/base"
printf 'sin cambios\n' > "$local_folder/fijo.txt"
head -c 3145728 /dev/urandom > "$local_folder/base/cambia.bin"
write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true

env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$work/run.conf" \
    timeout 120 "$binary" > "$work/run.out" </dev/null &
pid=$!
# At 1 MiB/s the 3 MiB take about three seconds: append while they flow.
stored=$SERVER_ROOT/ftpbrax/base/cambia.bin
wait_for --while-running "$pid" test -s "$stored" || fail "the transfer of cambia.bin never began"
printf 'versión nueva\n' >> "$local_folder/base/cambia.bin"
run_status=0
wait "$pid" || run_status=$?
expect_status 0
expect_output "$work/run.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 2

$DASH
[1/2] fijo.txt (0.00 MB)... ✓
[2/2] cambia.bin (3.00 MB)... ✓
$DASH

[OK] Archivos subidos: 2

Borrando archivos locales...
[✗] Error borrando $local_folder/base/cambia.bin: el archivo cambió después de subirlo; se conserva
[OK] 1 archivos eliminados

$(closing_banner)
TEXT
[ ! -e "$local_folder/fijo.txt" ] || fail "the unchanged file was not removed"
[ "$(tail -c 15 "$local_folder/base/cambia.bin")" = "versión nueva" ] ||
    fail "the changed file is gone or lost its new bytes"
echo "PASS: $kind file changed during its upload is kept"
