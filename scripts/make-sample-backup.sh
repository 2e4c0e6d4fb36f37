#!/usr/bin/env bash
# Fills DIR with a small sample backup folder: a few files in sub-folders,
# some with Spanish names and blanks, as the backup software would leave them.
# usage: make-sample-backup.sh DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1

mkdir -p "$dir/Contabilidad/año 2026" "$dir/Clientes" "$dir/Configuración"
printf 'Respaldo de prueba creado el %s\n' "$(date '+%Y-%m-%d %H:%M')" > "$dir/léame.txt"
for month in enero febrero marzo; do
    printf 'Asientos de %s\n' "$month" > "$dir/Contabilidad/año 2026/diario $month.csv"
done
printf 'código;nombre\n1;Muñoz\n2;Peña\n' > "$dir/Clientes/clientes.csv"
printf 'servidor=localhost\n' > "$dir/Configuración/ajustes.ini"
# A binary file of 300 KiB, like a compressed database dump.
head -c 307200 /dev/urandom > "$dir/Contabilidad/base de datos.bak"
# Dated an hour back, as a backup finished before the night: a file changed
# within the last two minutes is taken as still being written, kept locally
# and left for another night.
find "$dir" -type f -exec touch -d '1 hour ago' {} +
