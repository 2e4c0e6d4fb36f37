#!/usr/bin/env bash
# Peak memory and time of `subir-respaldo --estado` on large logs, as a
# monitoring check meets them: a 200 MiB log whose last run is at its end,
# one with a single line of 48 MiB after the last run, and one whose last
# run lies beyond the 64 MiB that are read. Not part of the test suite.
#
#   bench/estado_memory.sh [BINARY]   default: build/src/subir-respaldo
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/strict.sh"

binary=$(realpath "${1:-build/src/subir-respaldo}")
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

stamp() { date -d "@$1" +%Y-%m-%dT%H:%M:%S%:z; }
now=$(date +%s)
night() {  # night START_SECONDS ID
    printf '%s --- Inicio: subir-respaldo 1.0.0; ejecución %s; servidor s:21; usuario u; local /l; remoto /r\n' "$(stamp "$1")" "$2"
    printf '%s [1/1] a.bak (0.00 MB)... ✓\n' "$(stamp "$1")"
    printf '%s --- Fin, estado de salida 0: 1 subidos, 0 fallidos, 1 eliminados, 0 conservados; duración 0:00:01; ejecución %s; resultado: correcto\n' "$(stamp "$1")" "$2"
}
# 200 MiB of progress lines, about 100 bytes each.
filler() {
    local line
    line="$(stamp $((now - 7200))) [1/1] $(printf 'x%.0s' {1..60})... ✓"
    { yes "$line" || true; } | head -c $((200 * 1024 * 1024))
}

measure() {  # measure NAME LOG
    printf 'FTP_HOST = h\nFTP_PASS = x\nLOG_FILE = %s\n' "$2" > "$work/respaldo.conf"
    local report="$work/time.txt" status=0
    SUBIR_RESPALDO_CONF="$work/respaldo.conf" /usr/bin/time -v -o "$report" \
        "$binary" --estado > "$work/out.txt" || status=$?
    printf '%-34s %8s KiB peak  %6s s  exit %s  %s\n' "$1" \
        "$(awk -F': ' '/Maximum resident/ {print $2}' "$report")" \
        "$(awk -F': ' '/Elapsed/ {print $2}' "$report")" "$status" "$(tail -n 1 "$work/out.txt")"
}

{ filler; night $((now - 3600)) 100-1; } > "$work/last-at-end.log"
measure "200 MiB, last run at the end" "$work/last-at-end.log"
{ night $((now - 3600)) 100-1; head -c $((48 * 1024 * 1024)) /dev/zero | tr '\0' 'y'; echo; } > "$work/long-line.log"
measure "one 48 MiB line after the run" "$work/long-line.log"
{ night $((now - 3600)) 100-1; filler; } > "$work/last-at-start.log"
measure "200 MiB, last run at the start" "$work/last-at-start.log"
