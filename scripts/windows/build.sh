#!/usr/bin/env bash
# Cross-builds subir-respaldo.exe and its tests for Windows x86-64 into
# build-win/ (or $SUBIR_WIN_BUILD). OpenSSL and GoogleTest for mingw are built
# once and kept there; later runs only rebuild the project. Wine is not needed
# to build, only to run the tests (scripts/windows/test.sh).
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../lib/timing.sh"
. "$(dirname "$0")/env.sh"
B=$SUBIR_WIN_BUILD
toolchain="$repo_dir/cmake/mingw-w64-x86_64.cmake"

timed "  installs (Windows leg)" "$repo_dir/scripts/windows/install-deps.sh"
mkdir -p "$B"

echo "== OpenSSL for mingw-w64 (built once)"
timed "  OpenSSL cross build" "$repo_dir/scripts/windows/build-openssl.sh" "$B"

echo "== GoogleTest for mingw-w64 (built once)"
build_googletest() {
    [ ! -f "$B/googletest/.complete" ] || return 0
    rm -rf "$B/googletest-build"
    cmake -S /usr/src/googletest -B "$B/googletest-build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$B/googletest" >"$B/googletest-configure.log"
    ninja -C "$B/googletest-build" install >"$B/googletest-build.log"
    touch "$B/googletest/.complete"
}
timed "  GoogleTest cross build" build_googletest

# Asio's headers in a folder of their own: pointing the cross compiler at
# /usr/include would pull in the host's glibc headers.
asio="$B/asio/include"
if [ ! -f "$asio/asio.hpp" ] || [ /usr/include/asio.hpp -nt "$asio/asio.hpp" ]; then
    rm -rf "$B/asio"
    mkdir -p "$asio"
    cp -r /usr/include/asio /usr/include/asio.hpp "$asio/"
fi

echo "== Cross build"
# The windows preset of CMakePresets.json: the same source tree as on Linux,
# with the mingw-w64 toolchain and the prefixes above. Its folder and the
# prefixes are named again for a build folder other than build-win/.
# A folder configured from another source tree (the project that was once
# tests/windows/ alone) cannot be reconfigured in place.
if [ -f "$B/project/CMakeCache.txt" ] &&
   ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$repo_dir" "$B/project/CMakeCache.txt"; then
    rm -rf "$B/project"
fi
cmake --preset windows -B "$B/project" \
    -DSUBIR_WINDOWS_PREFIXES="$B/openssl;$B/googletest;$B/asio" >"$B/project-configure.log" || {
    cat "$B/project-configure.log" >&2
    exit 1
}
timed "  cross build of program and tests" cmake --build "$B/project"

echo "== DLLs the .exe imports"
"$repo_dir/scripts/windows/check-dlls.sh" "$B/project/src/subir-respaldo.exe"

echo "== One Asio thread class per executable"
# subir-respaldo.exe is linked without symbols: its objects are checked.
mapfile -t executables < <(find "$B/project" -path '*/CMakeFiles' -prune -o -name '*.exe' -type f \
    ! -name subir-respaldo.exe -print | sort)
"$repo_dir/scripts/windows/check-asio-threads.sh" "${executables[@]}"
"$repo_dir/scripts/windows/check-asio-threads.sh" --together "$B/project/src/libsubir.a" \
    "$B/project/src/CMakeFiles/subir-respaldo.dir/run/main.cpp.obj"
