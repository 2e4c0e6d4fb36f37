#!/usr/bin/env bash
# Fails unless every DLL the given executables import is one that ships with
# Windows itself: the program is copied alone onto the user's machine.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"
allowed=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
status=0
for exe in "$@"; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
        case "$allowed" in
            *" $lower "*) ;;
            *) echo "check-dlls.sh: $exe imports $dll, which Windows does not ship" >&2; status=1 ;;
        esac
    done
done
[ "$status" -eq 0 ] && echo "system DLLs only: $*"
exit "$status"
