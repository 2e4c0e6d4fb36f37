#!/usr/bin/env bash
# A whole backup tree against a real server: nested folders, an empty file,
# a binary file holding every byte value, blanks and Spanish accents in
# names, a hidden file. The server's copies must equal the local bytes; the
# local files go when AUTO_DELETE is on (their folders stay) and stay when
# it is off. The log file holds what the console showed.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

# make_tree DIR: the sample tree; 0.5 MiB of the 256 byte values in turn.
make_tree() {
    mkdir -p "$1/x/y" "$1/año 2026"
    printf 'raíz\n' > "$1/a.txt"
    printf 'segundo nivel\n' > "$1/x/b.txt"
    printf 'tercer nivel\n' > "$1/x/y/c.txt"
    : > "$1/vacío.dat"
    printf 'señal=1\nnombre=José Núñez\n' > "$1/año 2026/configuración.txt"
    printf 'oculto\n' > "$1/.oculto"
    # shellcheck disable=SC2046
    printf "$(printf '\\%03o' $(seq 0 255))" > "$1/x/bytes.bin"
    for _ in $(seq 11); do
        cat "$1/x/bytes.bin" "$1/x/bytes.bin" > "$1/x/bytes.tmp"
        mv "$1/x/bytes.tmp" "$1/x/bytes.bin"
    done
    [ "$(stat -c %s "$1/x/bytes.bin")" -eq 524288 ] || fail "sample binary file"
}

# expected_upload LOCAL: the lines from "Conectando" to the count line.
expected_upload() {
    cat <<TEXT
Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: 7

$DASH
[1/7] a.txt (0.00 MB)... ✓
[2/7] b.txt (0.00 MB)... ✓
[3/7] c.txt (0.00 MB)... ✓
[4/7] vacío.dat (0.00 MB)... ✓
[5/7] configuración.txt (0.00 MB)... ✓
[6/7] .oculto (0.00 MB)... ✓
[7/7] bytes.bin (0.50 MB)... ✓
$DASH

[OK] Archivos subidos: 7
TEXT
}

# AUTO_DELETE on: the full normal run.
local_folder="$work/Respaldo Local/Actual"
make_tree "$local_folder"
make_tree "$work/original"
write_settings "$work/delete.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true \
    LOG_FILE=registro.log
run_binary "$work/delete.conf" "$work/delete.out"
expect_status 0
expect_log "$work/registro.log" "$work/delete.out" \
    "estado de salida 0: 7 subidos, 0 fallidos, 7 eliminados, 0 conservados; duración "
expect_output "$work/delete.out" <<TEXT
$(opening_banner "$local_folder")

$(expected_upload)

Borrando archivos locales...
[OK] 7 archivos eliminados

$(closing_banner)
TEXT
same_files "$work/original" "$SERVER_ROOT/ftpbrax"
[ -z "$(find "$local_folder" -type f)" ] || fail "local files left after the clean-up"
for folder in x x/y "año 2026"; do
    [ -d "$local_folder/$folder" ] || fail "the clean-up removed the folder $folder"
done

# AUTO_DELETE off: the same upload into the emptied server folder, and no
# clean-up at all.
find "$SERVER_ROOT/ftpbrax" -mindepth 1 -delete
make_tree "$local_folder"
write_settings "$work/keep.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=false
run_binary "$work/keep.conf" "$work/keep.out"
expect_status 0
expect_output "$work/keep.out" <<TEXT
$(opening_banner "$local_folder")

$(expected_upload)
$(closing_banner)
TEXT
same_files "$work/original" "$SERVER_ROOT/ftpbrax"
diff -r "$work/original" "$local_folder" || fail "local files changed with AUTO_DELETE off"
echo "PASS: $kind upload of a tree"
