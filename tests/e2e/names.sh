#!/usr/bin/env bash
# Names that a server would store under another name, against a real server.
# pure-ftpd turns control characters, and a blank at either end of a
# command's argument, into "_" (" nota.txt" lands on "_nota.txt"); a server
# that decodes names as UTF-8 turns other bytes into U+FFFD, so "a\xff.txt"
# and "a\xfe.txt" would land on one file; vsftpd and proftpd read a leading
# "~" as the login folder, so a local folder "~" would write over the login
# folder's own files. Such files are refused before any command is sent for
# them, and stay on the local disk; a first part "~" is sent as "./~" (none
# of the three expands a "~" that does not begin the argument) and lands in
# the remote folder.
#
# The progress lines follow the folder listing's order, which is not sorted:
# they are compared in any order (expect_output), their numbers in sequence.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
start_server "$kind"

refused='✗ ruta remota rechazada:'
blank="$refused un nombre empieza o termina con un espacio"
# One file a row: its path below the local folder, its name as the progress
# line shows it, and the end of that line.
fixture=(
    respaldo.txt      respaldo.txt  ✓
    '~/dentro.txt'    dentro.txt    ✓
    ' nota.txt'       ' nota.txt'   "$blank"
    'nota.txt '       'nota.txt '   "$blank"
    $'a\xff.txt'      'a\xFF.txt'   "$refused no es UTF-8 válido"
    $'a\xfe.txt'      'a\xFE.txt'   "$refused no es UTF-8 válido"
    $'otra/e\x1b.txt' 'e\x1B.txt'   "$refused contiene un carácter de control"
)
count=$(( ${#fixture[@]} / 3 ))

local_folder=$work/Actual
progress_lines=
for ((row = 0; row < count; row++)); do
    path=${fixture[3 * row]} shown=${fixture[3 * row + 1]} outcome=${fixture[3 * row + 2]}
    mkdir -p "$(dirname "$local_folder/$path")"
    printf 'archivo %d: %s\n' "$row" "$shown" > "$local_folder/$path"
    progress_lines+="[$((row + 1))/$count] $shown (0.00 MB)... $outcome"$'\n'
done
cp -r "$local_folder" "$work/original"
# What the local folder must hold afterwards: its folders and the refused
# files alone.
cp -r "$local_folder" "$work/left"
for ((row = 0; row < count; row++)); do
    [ "${fixture[3 * row + 2]}" != ✓ ] || rm "$work/left/${fixture[3 * row]}"
done

# What a wrong name would overwrite: "_nota.txt" in the remote folder, and
# "dentro.txt" in the login folder, where "~/dentro.txt" goes on a server
# that expands "~". The login folder is made the login user's, like the
# remote folder, so that such a store would succeed rather than be refused.
printf 'ya en el servidor\n' > "$SERVER_ROOT/ftpbrax/_nota.txt"
printf 'carpeta de acceso\n' > "$SERVER_ROOT/dentro.txt"
chown "$SERVER_USER:" "$SERVER_ROOT" "$SERVER_ROOT/ftpbrax/_nota.txt" "$SERVER_ROOT/dentro.txt"
cp "$SERVER_ROOT/ftpbrax/_nota.txt" "$SERVER_ROOT/dentro.txt" "$work/"

write_settings "$work/run.conf" "LOCAL_FOLDER=$local_folder" AUTO_DELETE=true \
    LOG_FILE=registro.log
run_binary "$work/run.conf" "$work/run.out"
expect_status 0
expect_output "$work/run.out" <<TEXT
$(opening_banner "$local_folder")

Conectando a localhost:$SERVER_PORT...
[OK] Conectado

Archivos a subir: $count

$DASH
$progress_lines$DASH

[OK] Archivos subidos: 2

Borrando archivos locales...
[OK] 2 archivos eliminados

$(closing_banner)
TEXT
expect_log "$work/registro.log" "$work/run.out" \
    "estado de salida 0: 2 subidos, 5 fallidos, 2 eliminados, 0 conservados; duración "

# The server holds the two stored files in the remote folder and nothing
# else new: no folder was made for a refused file, and what a wrong name
# would have overwritten keeps its bytes.
diff -u <(printf '%s\n' 'd ftpbrax' 'd ftpbrax/~' 'f dentro.txt' 'f ftpbrax/_nota.txt' \
              'f ftpbrax/respaldo.txt' 'f ftpbrax/~/dentro.txt' | LC_ALL=C sort) \
    <(cd "$SERVER_ROOT" && find . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort) >&2 ||
    fail "the server holds other files or folders than expected"
for stored in respaldo.txt '~/dentro.txt'; do
    cmp "$work/original/$stored" "$SERVER_ROOT/ftpbrax/$stored" ||
        fail "the server's copy of $stored differs"
done
cmp "$work/_nota.txt" "$SERVER_ROOT/ftpbrax/_nota.txt" || fail "_nota.txt was overwritten"
cmp "$work/dentro.txt" "$SERVER_ROOT/dentro.txt" || fail "the login folder's dentro.txt was overwritten"

# Locally, the refused files are left with their bytes, the stored ones gone.
diff -r "$work/left" "$local_folder" >&2 || fail "the local folder holds other files than the refused ones"

# No command at all for a refused file: the stored files' alone, "./" in
# front of the "~" (vsftpd logs the arguments too, proftpd the names only).
case $SERVER_KIND in
vsftpd | proftpd)
    diff -u <(printf '%s\n' 1 MKD 2 PASV 2 STOR 2 TYPE) \
        <(server_commands | grep -xE 'MKD|TYPE|PASV|EPSV|STOR' | sed 's/EPSV/PASV/' |
              LC_ALL=C sort | uniq -c | awk '{ print $1; print $2 }') >&2 ||
        fail "other commands than those of the two stored files"
    ;;
esac
if [ "$SERVER_KIND" = vsftpd ]; then
    diff -u <(printf '%s\n' 'MKD ./~' 'STOR ./~/dentro.txt' 'STOR respaldo.txt') \
        <(sed -n 's/.*FTP command: Client "[^"]*", "\(\(MKD\|STOR\) .*\)"$/\1/p' "$SERVER_LOG" |
              LC_ALL=C sort) >&2 ||
        fail "the folder and store commands differ"
fi
echo "PASS: $kind names a server would store under another name"
