#!/bin/sh
# The Windows leg of the tests: cross-builds the program and its tests
# (OpenSSL and GoogleTest for mingw are built once and cached in build-win/),
# runs the unit tests under Wine, then runs the real .exe under Wine against
# a real vsftpd on loopback. Installs what it needs; run as root.
set -eu
. "$(dirname "$0")/env.sh"
B=$SUBIR_WIN_BUILD

"$repo_dir/scripts/windows/build.sh"

echo "== Pruebas unitarias bajo Wine"
# The end-to-end tests start Linux servers around the Linux binary; the
# Windows side of that is wine_e2e.sh below.
ctest --test-dir "$B/project" --output-on-failure -j 2 -LE '^(e2e|linux-only)$'

echo "== subir-respaldo.exe bajo Wine contra vsftpd"
"$repo_dir/tests/windows/wine_e2e.sh" "$B/project/src/subir-respaldo.exe" "$B/e2e"
