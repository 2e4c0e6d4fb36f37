#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine, as root: installs what is
# needed, builds in ./build and runs the whole CTest suite; builds it again
# in ./build-asan with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the whole suite there too (any report fails its test), the fuzz
# targets for SUBIR_FUZZ_SECONDS each (60 unless set) included; then the
# Windows leg (cross-built .exe and its unit tests under Wine, against vsftpd).
# SUBIR_SKIP_SANITIZE=1 leaves the sanitizer build out, SUBIR_SKIP_WINDOWS=1
# the Windows leg. Ends with the wall time of each step.
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/timing.sh"
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$repo_dir"

SUBIR_TIMINGS=$(mktemp)
export SUBIR_TIMINGS
started=$SECONDS
report_times() {
    echo "== Wall times"
    cat "$SUBIR_TIMINGS"
    printf '%-34s %5d s\n' "whole test command:" "$((SECONDS - started))"
    rm -f "$SUBIR_TIMINGS"
}
trap report_times EXIT

jobs=${TEST_JOBS:-2}
timed "installs (Linux)" scripts/install-deps.sh
# The builds and their suites are the presets of CMakePresets.json:
# default in build/, asan in build-asan/.
timed "Linux build" bash -c 'cmake --preset default && cmake --build --preset default'
timed "Linux suite" ctest --preset default --parallel "$jobs"

if [ "${SUBIR_SKIP_SANITIZE:-0}" != 1 ]; then
    timed "sanitizer build" bash -c 'set -e
        cmake --preset asan -DSUBIR_FUZZ_SECONDS="${SUBIR_FUZZ_SECONDS:-60}"
        cmake --build --preset asan'
    # Leaks count too (LeakSanitizer is on by default); the fuzz targets
    # bound their own time.
    timed "sanitizer suite and fuzzing" ctest --preset asan --parallel "$jobs"
fi

if [ "${SUBIR_SKIP_WINDOWS:-0}" != 1 ]; then
    timed "Windows leg (all of it)" scripts/windows/test.sh
fi
