#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine, as root: installs what is
# needed, builds in ./build and runs the whole CTest suite, then the Windows
# leg (cross-built .exe and its unit tests under Wine, against vsftpd).
# SUBIR_SKIP_WINDOWS=1 leaves the Windows leg out.
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_dir"

scripts/install-deps.sh
cmake -S . -B build -G Ninja
ninja -C build
(cd build && ctest --output-on-failure --timeout 120 --parallel "${TEST_JOBS:-2}")

if [ "${SUBIR_SKIP_WINDOWS:-0}" != 1 ]; then
    scripts/windows/test.sh
fi
