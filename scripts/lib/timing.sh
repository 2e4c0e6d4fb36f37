# shellcheck shell=bash
# timed LABEL COMMAND...: runs COMMAND and, when the test command asked for a
# summary (SUBIR_TIMINGS names a file), adds "LABEL: N s" to it.
timed() {
    local label=$1 start=$SECONDS
    shift
    "$@"
    if [ -n "${SUBIR_TIMINGS:-}" ]; then
        printf '%-34s %5d s\n' "$label:" "$((SECONDS - start))" >>"$SUBIR_TIMINGS"
    fi
}
