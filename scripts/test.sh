#!/usr/bin/env bash
# Every test, from a fresh Debian 12 machine, as root: installs what is
# needed, builds in ./build and runs the whole CTest suite, then the Windows
# leg (cross-built .exe and its unit tests under Wine, against vsftpd).
# SUBIR_SKIP_WINDOWS=1 leaves the Windows leg out. Ends with the wall time of
# each step.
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

timed "installs (Linux)" scripts/install-deps.sh
timed "Linux build" bash -c 'cmake -S . -B build -G Ninja && ninja -C build'
timed "Linux suite" bash -c \
    'cd build && ctest --output-on-failure --timeout 120 --parallel "${TEST_JOBS:-2}"'

if [ "${SUBIR_SKIP_WINDOWS:-0}" != 1 ]; then
    timed "Windows leg (all of it)" scripts/windows/test.sh
fi
