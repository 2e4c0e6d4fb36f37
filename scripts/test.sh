#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine, as root: installs what is
# needed, builds in ./build and runs the whole CTest suite; builds it again
# in ./build-asan with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite there too (any report fails its test), the fuzz
# targets for SUBIR_FUZZ_SECONDS each (60 unless set) included; then the
# Windows leg (cross-built .exe and its unit tests under Wine, against vsftpd).
# SUBIR_SKIP_SANITIZE=1 leaves the sanitizer build out, SUBIR_SKIP_WINDOWS=1
# the Windows leg.
set -euo pipefail
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_dir"

scripts/install-deps.sh
cmake -S . -B build -G Ninja
ninja -C build
(cd build && ctest --output-on-failure --timeout 600 --parallel "${TEST_JOBS:-2}")

if [ "${SUBIR_SKIP_SANITIZE:-0}" != 1 ]; then
    CC=clang CXX=clang++ cmake -S . -B build-asan -G Ninja \
        -DSUBIR_SANITIZE=ON -DSUBIR_FUZZ=ON -DSUBIR_FUZZ_SECONDS="${SUBIR_FUZZ_SECONDS:-60}"
    ninja -C build-asan
    # Leaks count too (LeakSanitizer is on by default); the fuzz targets
    # bound their own time.
    (cd build-asan &&
        UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --output-on-failure --timeout 600 --parallel "${TEST_JOBS:-2}")
fi

if [ "${SUBIR_SKIP_WINDOWS:-0}" != 1 ]; then
    scripts/windows/test.sh
fi
