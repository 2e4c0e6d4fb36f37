#!/bin/sh
# Fails unless every DLL the given executables import is one that ships with
# Windows itself: the program is copied alone onto the user's machine.
set -eu
allowed=" advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll mswsock.dll ntdll.dll ole32.dll shell32.dll user32.dll ws2_32.dll "
status=0
for exe in "$@"; do
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
        lower=$(printf '%s' "$dll" | tr 'A-Z' 'a-z')
        case "$allowed" in
            *" $lower "*) ;;
            *) echo "$exe depende de $dll, que Windows no trae" >&2; status=1 ;;
        esac
    done
done
[ "$status" -eq 0 ] && echo "solo DLL del sistema: $*"
exit "$status"
