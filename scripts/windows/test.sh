#!/usr/bin/env bash
# The Windows leg of the tests: cross-builds the program and its tests
# (OpenSSL and GoogleTest for mingw are built once and cached in build-win/),
# runs the unit tests under Wine, then runs the real .exe under Wine against
# a real vsftpd on loopback, then packages the .exe (package.sh) and checks
# the zip, the unpacked .exe included (package_check.sh). Installs what it
# needs; run as root.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/timing.sh"
. "$(dirname "$0")/env.sh"
B=$SUBIR_WIN_BUILD

"$repo_dir/scripts/windows/build.sh"

start_wine
trap stop_wine EXIT

echo "== Unit tests under Wine"
# Every test file of tests/ but the POSIX-only ones (*_posix_test.cpp), one
# ctest test per executable: the windows preset, or the same options for a
# build folder other than build-win/.
wine_unit_tests() {
    if [ "$B" = "$repo_dir/build-win" ]; then
        ctest --preset windows -j 2 "$@"
    else
        ctest --test-dir "$B/project" --output-on-failure -j 2 --timeout 300 "$@"
    fi
}
# silent_failures LOG: the tests of the last ctest run that failed without
# printing a byte, one a line; fails when a failed test printed anything.
# Such an executable never reached its main(): Wine, on a busy machine, now
# and then fails to start a program and says nothing.
silent_failures() {
    awk '
        /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name) }
        /^Output:$/ { getline; collecting = 1; printed = 0; next }
        /^<end of output>$/ { collecting = 0; next }
        collecting { printed = 1 }
        /^Test (Failed|Not Run)/ { if (printed) loud = 1; else silent[name] = 1 }
        END { if (loud) exit 1; for (n in silent) print n }
    ' "$1"
}
if ! timed "  unit tests under Wine" wine_unit_tests; then
    # Only executables Wine never started go again, once; a test that ran
    # and failed fails the leg as it is.
    silent=$(silent_failures "$B/project/Testing/Temporary/LastTest.log") || exit 1
    [ -n "$silent" ] || exit 1
    echo "== Again, once, what Wine did not start: $(echo $silent)"
    timed "  unit tests under Wine, again" wine_unit_tests --rerun-failed
fi

echo "== subir-respaldo.exe under Wine against vsftpd"
# Below /tmp: vsftpd's login user must be able to walk down to its folders,
# which a clone below a private home folder (/root) would not allow. Kept
# when the run fails.
e2e_work=$(mktemp -d /tmp/subir-wine-e2e.XXXXXX)
timed "  .exe under Wine against vsftpd" "$repo_dir/tests/windows/wine_e2e.sh" "$B/project/src/subir-respaldo.exe" \
    "$B/project/tests/windows/root_store_tool.exe" "$e2e_work"
rm -rf "$e2e_work"

echo "== The Windows package"
exe="$B/project/src/subir-respaldo.exe"
rm -rf "$B/dist"
timed "  package" "$repo_dir/scripts/windows/package.sh" --exe "$exe" --out "$B/dist"
zip_file=$(ls "$B/dist"/subir-respaldo-*-windows-x64.zip)
package_work=$(mktemp -d /tmp/subir-package-check.XXXXXX)
timed "  package check (new Wine prefix)" "$repo_dir/tests/windows/package_check.sh" "$zip_file" "$exe" \
    "$B/project/tests/windows/version_info_tool.exe" "$B/project/tests/windows/root_store_tool.exe" "$package_work"
rm -rf "$package_work"

# The files of the Windows package, with Wine's schtasks and cmd (a Wine
# prefix of its own), the settings keys as the build's program tells them.
timed "  package files under Wine" "$repo_dir/tests/windows/task_xml_check.sh" \
    "$B/project/tests/windows/settings_keys_tool.exe"
