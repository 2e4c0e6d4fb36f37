#!/usr/bin/env bash
# Fails when an executable holds both of Asio's thread classes. Asio picks
# posix_thread or win_thread per translation unit from what was included
# before its config header; two classes in one program tear down an
# io_context with the wrong one, which waits for ever on a stray handle.
#
#   check-asio-threads.sh EXE...              each executable on its own
#   check-asio-threads.sh --together FILE...  the objects and archives that
#                                             one stripped executable is linked from
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"
status=0
# check NAME FILE...: the symbols of the FILEs, taken as one program.
check() {
    local name=$1 symbols posix win
    shift
    symbols=$(x86_64-w64-mingw32-nm -C "$@")
    posix=$(grep -c 'asio::detail::posix_thread' <<<"$symbols" || true)
    win=$(grep -c 'asio::detail::win_thread' <<<"$symbols" || true)
    if [ "$posix" -gt 0 ] && [ "$win" -gt 0 ]; then
        echo "check-asio-threads.sh: $name holds both Asio thread classes" \
             "($posix posix_thread and $win win_thread symbols)" >&2
        status=1
    fi
}
if [ "${1:-}" = --together ]; then
    shift
    check "$*" "$@"
else
    for exe in "$@"; do
        check "$exe" "$exe"
    done
fi
[ "$status" -eq 0 ] && echo "one Asio thread class in: ${*##*/}"
exit "$status"
