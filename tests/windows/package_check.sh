#!/usr/bin/env bash
# Checks the Windows package that scripts/windows/package.sh made of EXE:
#
#   package_check.sh ZIP EXE VERSION_INFO_TOOL ROOT_STORE_TOOL WORK
#
# - packaging EXE again gives ZIP byte for byte;
# - ZIP holds one folder subir-respaldo-<version>/ with exactly the .exe,
#   LICENCIAS.txt, SHA256SUMS and the files the repository tracks in
#   packaging/windows/, the latter unchanged to the byte but for the
#   version written into LEEME.txt in place of each "@VER@";
# - the repository's LEEME.txt names no version by hand (no "1.2.3"), and
#   the packaged one names the build's version, and no other, where the
#   zip's and the folder's names are given;
# - the unpacked SHA256SUMS names every other file and `sha256sum -c` passes;
# - LICENCIAS.txt holds the notices of each component linked in;
# - the .exe carries no link time and no symbols, and its version resource,
#   read back through GetFileVersionInfoW under Wine, and its manifest say
#   what CMakeLists.txt and the manifest source say;
# - the unpacked .exe, started from the unpacked folder in a Wine prefix
#   made for this run, passes the end-to-end runs against vsftpd
#   (wine_e2e.sh).
# WORK should lie below /tmp (see wine_e2e.sh). Needs root.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"

usage="usage: package_check.sh ZIP EXE VERSION_INFO_TOOL ROOT_STORE_TOOL WORK"
zip_file=$(realpath "${1:?$usage}")
exe=$(realpath "${2:?$usage}")
version_info_tool=$(realpath "${3:?$usage}")
root_store_tool=$(realpath "${4:?$usage}")
work=$(realpath -m "${5:?$usage}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$here/../.." && pwd)

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work"
chmod 755 "$work"

version=$(sed -n 's/^project(subir_respaldo VERSION \([0-9.]*\).*/\1/p' "$repo_dir/CMakeLists.txt")
top="subir-respaldo-$version"
[ "$(basename "$zip_file")" = "$top-windows-x64.zip" ] ||
    fail "the zip is named $(basename "$zip_file"), not $top-windows-x64.zip"

echo "== Package: the same .exe packaged again"
"$repo_dir/scripts/windows/package.sh" --exe "$exe" --out "$work/again" >/dev/null
cmp "$zip_file" "$work/again/$(basename "$zip_file")" ||
    fail "packaging the same .exe twice gave two different zips"

echo "== Package: contents"
mapfile -t packaging < <(git -C "$repo_dir" ls-files -- packaging/windows | sed 's|^packaging/windows/||')
printf "$top/%s\n" subir-respaldo.exe LICENCIAS.txt SHA256SUMS "${packaging[@]}" | LC_ALL=C sort >"$work/expected.list"
unzip -Z1 "$zip_file" | LC_ALL=C sort >"$work/actual.list"
diff "$work/expected.list" "$work/actual.list" >"$work/list.diff" ||
    fail "the zip's listing is not the expected one (< expected, > found):$(printf '\n'; cat "$work/list.diff")"

unzip -q "$zip_file" -d "$work/unpacked"
unpacked="$work/unpacked/$top"
cmp -s "$exe" "$unpacked/subir-respaldo.exe" || fail "the packaged .exe is not the given one"
for file in "${packaging[@]}"; do
    if [ "$file" = LEEME.txt ]; then
        sed "s/@VER@/$version/g" "$repo_dir/packaging/windows/$file" >"$work/LEEME.expected"
        cmp -s "$work/LEEME.expected" "$unpacked/$file" ||
            fail "LEEME.txt differs from packaging/windows/LEEME.txt with the version written in"
        continue
    fi
    cmp -s "$repo_dir/packaging/windows/$file" "$unpacked/$file" ||
        fail "$file differs from packaging/windows/$file"
done
# A version written by hand goes stale with the next release.
if grep -nE '[0-9]+\.[0-9]+\.[0-9]+' "$repo_dir/packaging/windows/LEEME.txt" >"$work/by-hand.txt"; then
    fail "packaging/windows/LEEME.txt names a version by hand (write @VER@):$(printf '\n'; cat "$work/by-hand.txt")"
fi
grep -q '@VER@' "$unpacked/LEEME.txt" && fail "the packaged LEEME.txt still holds @VER@"
grep -oE '[0-9]+\.[0-9]+\.[0-9]+' "$unpacked/LEEME.txt" | grep -vxF "$version" >"$work/other-versions.txt" &&
    fail "the packaged LEEME.txt names versions other than $version: $(tr '\n' ' ' <"$work/other-versions.txt")"
grep -qF "$top-windows-x64.zip" "$unpacked/LEEME.txt" && grep -qF "carpeta $top:" "$unpacked/LEEME.txt" ||
    fail "the packaged LEEME.txt does not name $top-windows-x64.zip and the folder $top"

(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"
sed 's/^[0-9a-f]\{64\}  //' "$unpacked/SHA256SUMS" | LC_ALL=C sort >"$work/summed.list"
sed -n "s|^$top/||p" "$work/expected.list" | grep -vx SHA256SUMS | LC_ALL=C sort >"$work/to-sum.list"
diff "$work/to-sum.list" "$work/summed.list" >"$work/sums.diff" ||
    fail "SHA256SUMS does not name every other file once (< expected, > found):$(printf '\n'; cat "$work/sums.diff")"

for notice in "Apache License" "Boost Software License" "winpthreads" \
              "GCC RUNTIME LIBRARY EXCEPTION" "GNU GENERAL PUBLIC LICENSE"; do
    grep -qF "$notice" "$unpacked/LICENCIAS.txt" || fail "LICENCIAS.txt lacks \"$notice\""
done

echo "== Package: the .exe's header, version resource and manifest"
header=$(TZ=UTC x86_64-w64-mingw32-objdump -p "$unpacked/subir-respaldo.exe")
grep -q '^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970$' <<<"$header" ||
    fail "the .exe carries a link time: $(grep '^Time/Date' <<<"$header")"
grep -q 'symbols stripped' <<<"$header" || fail "the .exe is not stripped"

# A prefix of its own: the package must run where nothing of the build's
# prefix (its ROOT store, its registry) is found.
export WINEPREFIX="$work/wine"
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot --init >/dev/null 2>&1 || true
# The registry reaches the disk when the server ends.
wineserver -w 2>/dev/null || true
[ -f "$WINEPREFIX/system.reg" ] || fail "wineboot made no prefix in $WINEPREFIX"
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

wine "$version_info_tool" "$(printf 'Z:%s' "$unpacked/subir-respaldo.exe" | tr '/' '\\')" \
    </dev/null 2>"$work/version.err" | tr -d '\r' >"$work/version.out" ||
    fail "version_info_tool failed: $(cat "$work/version.err")"
sed '/^manifest:$/,$d' "$work/version.out" >"$work/version.fields"
cat >"$work/version.expected" <<EOF
fixed $version.0 $version.0
FileDescription=Sube la carpeta de respaldo a un servidor FTPS
FileVersion=$version
InternalName=subir-respaldo
OriginalFilename=subir-respaldo.exe
ProductName=subir-respaldo
ProductVersion=$version
EOF
diff "$work/version.expected" "$work/version.fields" >"$work/version.diff" ||
    fail "the version resource is not the expected one (< expected, > found):$(printf '\n'; cat "$work/version.diff")"
sed '1,/^manifest:$/d' "$work/version.out" >"$work/manifest.xml"
cmp -s "$repo_dir/src/run/subir-respaldo.manifest" "$work/manifest.xml" ||
    fail "the manifest resource is not src/run/subir-respaldo.manifest"

echo "== Package: the unpacked .exe under Wine against vsftpd, new prefix"
"$here/wine_e2e.sh" "$unpacked/subir-respaldo.exe" "$root_store_tool" "$work/e2e" ||
    fail "wine_e2e.sh failed with the unpacked .exe"

if [ "$failures" -ne 0 ]; then
    echo "package_check: $failures failures" >&2
    exit 1
fi
echo "package_check: all passed"
