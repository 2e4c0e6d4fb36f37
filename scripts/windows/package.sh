#!/usr/bin/env bash
# Builds the Windows package: dist/subir-respaldo-<version>-windows-x64.zip.
#
#   package.sh [--exe EXE] [--out FOLDER]
#
# Without --exe it cross-builds first (build.sh) and packages the .exe of
# build-win/ (or $SUBIR_WIN_BUILD); with --exe it packages that file as it is.
# --out names the folder of the zip (default: dist/ in the repository).
#
# The zip holds one folder, subir-respaldo-<version>/, so that unpacking it
# anywhere gives one folder named after its version rather than files strewn
# among others, and two versions unpack side by side. In it:
# subir-respaldo.exe, every file that the repository tracks in
# packaging/windows/ (bytes unchanged, but for LEEME.txt, whose every
# "@VER@" becomes the version: the guide names the zip and the folder of
# the release it comes with, and never a version by hand), LICENCIAS.txt (the licences of what
# is linked into the .exe, from the installed Debian packages) and SHA256SUMS
# of the other files.
#
# The same inputs give the same zip byte for byte: the files are stored in a
# fixed order with fixed modes, every time stamp is the last commit's time
# (or SOURCE_DATE_EPOCH when set), read in UTC, and zip adds no extra
# attributes (-X: no Unix times, uid or gid).
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"
. "$(dirname "$0")/env.sh"

usage="usage: package.sh [--exe EXE] [--out FOLDER]"
exe=
out="$repo_dir/dist"
while [ $# -gt 0 ]; do
    case $1 in
    --exe) exe=${2:?$usage}; shift 2 ;;
    --out) out=${2:?$usage}; shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
done

out=$(realpath -m "$out")

command -v zip >/dev/null || "$repo_dir/scripts/windows/install-deps.sh"

if [ -z "$exe" ]; then
    "$repo_dir/scripts/windows/build.sh"
    exe="$SUBIR_WIN_BUILD/project/src/subir-respaldo.exe"
fi
exe=$(realpath "$exe")
[ -f "$exe" ] || { echo "package.sh: no such file: $exe" >&2; exit 1; }

# The one version there is: project(subir_respaldo VERSION ...).
version=$(sed -n 's/^project(subir_respaldo VERSION \([0-9.]*\).*/\1/p' "$repo_dir/CMakeLists.txt")
[ -n "$version" ] || { echo "package.sh: no version in CMakeLists.txt" >&2; exit 1; }
name="subir-respaldo-$version"

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$repo_dir" log -1 --format=%ct)
fi

# packaging_files: the files of packaging/windows/ that the repository
# tracks, one name a line, sorted (none while the folder does not exist).
packaging_files() {
    git -C "$repo_dir" ls-files -- packaging/windows | sed 's|^packaging/windows/||' | LC_ALL=C sort
}

# licence_section TITLE FILE...: one component's notices under a heading
# that says what is linked and where the text comes from.
licence_section() {
    local title=$1 file
    shift
    printf '%s\n%s\n' "$(printf '=%.0s' $(seq 78))" "$title"
    for file in "$@"; do
        printf 'Tomado de %s (Debian)\n' "$file"
    done
    printf '%s\n\n' "$(printf '=%.0s' $(seq 78))"
    for file in "$@"; do
        cat "$file"
        printf '\n'
    done
}

# The texts as the installed packages ship them; their copyright files name
# the full licence texts of /usr/share/common-licenses/, added after them.
write_licences() {
    printf '%s\n\n' "Licencias de los componentes enlazados en subir-respaldo.exe"
    licence_section "OpenSSL 3 (libssl, libcrypto): Apache License 2.0" \
        /usr/share/doc/libssl3/copyright /usr/share/common-licenses/Apache-2.0
    licence_section "Asio (standalone): Boost Software License 1.0" \
        /usr/share/doc/libasio-dev/copyright
    licence_section "Biblioteca de ejecución de mingw-w64 (CRT) y winpthreads" \
        /usr/share/doc/mingw-w64-x86-64-dev/copyright
    licence_section "Bibliotecas de ejecución de GCC (libstdc++, libgcc): GPL 3 con la GCC Runtime Library Exception 3.1" \
        /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright /usr/share/common-licenses/GPL-3
}

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
top="$staging/$name"
mkdir "$top"

cp "$exe" "$top/subir-respaldo.exe"
mapfile -t extra < <(packaging_files)
for file in "${extra[@]}"; do
    cp "$repo_dir/packaging/windows/$file" "$top/$file"
done
sed -i "s/@VER@/$version/g" "$top/LEEME.txt"
# CR LF: the notes are read with Notepad, which before Windows 10 (1809)
# shows a file of bare LF as one line.
write_licences | sed 's/$/\r/' >"$top/LICENCIAS.txt"
(cd "$top" && LC_ALL=C sha256sum -- subir-respaldo.exe LICENCIAS.txt "${extra[@]}" |
    LC_ALL=C sort -k 2 >SHA256SUMS)

# Fixed modes and times on everything that goes in.
find "$top" -type d -exec chmod 755 {} +
find "$top" -type f -exec chmod 644 {} +
chmod 755 "$top/subir-respaldo.exe"
find "$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
zip_file="$out/$name-windows-x64.zip"
# zip adds to an archive that exists: always a new one, then moved in place.
(cd "$staging" && find "$name" -type f | LC_ALL=C sort |
    TZ=UTC zip -X -D -9 -q "$staging/package.zip" -@)
mv -f "$staging/package.zip" "$zip_file"
echo "$zip_file"
