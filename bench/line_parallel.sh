#!/usr/bin/env bash
# bench/line.sh at every line setting side by side: a line-bound run leaves
# the machine idle, and the 2000 small files at 40 ms take most of an hour
# per round in a row. Each instance is a bench/line.sh of its own, with its
# own server, relay address (127.0.0.2, .3, ...) and passive range, so the
# runs share nothing but the CPUs. Then one report over all their results.
#
# usage: bench/line_parallel.sh     (as root, on Debian 12)
# environment (all optional; the rest, LINE_BIG_MIB, LINE_FILES, ..., is
# passed on to every instance):
#   LINE_SETTINGS    as bench/line.sh (default "0/20 0/100 10/20 10/100 40/20 40/100")
#   LINE_REPEAT      rounds per setting (default 3)
#   LINE_SPLIT       settings whose rounds run as instances of their own,
#                    one round each (default "40/20 40/100": the slow ones)
#   LINE_WINE_EXE    subir-respaldo.exe: one more instance runs it alone at
#                    LINE_WINE_SETTING (default 40/20), LINE_REPEAT rounds
#   LINE_OUT         folder for the instances' results and logs (default
#                    build-bench/line-parallel-DATE-TIME)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/strict.sh"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
read -r -a settings <<<"${LINE_SETTINGS:-0/20 0/100 10/20 10/100 40/20 40/100}"
repeat=${LINE_REPEAT:-3}
split=" ${LINE_SPLIT:-40/20 40/100} "
wine_exe=${LINE_WINE_EXE:-}
wine_setting=${LINE_WINE_SETTING:-40/20}
build_dir=${LINE_BUILD_DIR:-$repo_dir/build-bench}
out=${LINE_OUT:-$build_dir/line-parallel-$(date -u +%Y%m%d-%H%M%S)}
unset LINE_WINE_EXE LINE_HOST LINE_PASV_PORTS LINE_RESULTS LINE_SETTINGS LINE_REPEAT

die() {
    printf 'bench/line_parallel.sh: %s\n' "$*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || die "run it as root, as bench/line.sh"

# One build for all: instances building into one folder at once would race.
if [ -z "${LINE_PROGRAM:-}" ]; then
    cmake -S "$repo_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSUBIR_BUILD_TESTS=OFF >/dev/null || die "cmake failed"
    ninja -C "$build_dir" subir-respaldo >/dev/null || die "build failed"
    export LINE_PROGRAM=$build_dir/src/subir-respaldo
fi
mkdir -p "$out"

# Passive ranges from 12000 up, 100 ports each: below the servers' control
# ports (20000-31999) and the kernel's ephemeral range, which a busy
# instance's connections would otherwise take ports from.
pids=() names=() index=0
launch() { # NAME SETTING REPEAT [VAR=VALUE...]
    local name=$1 setting=$2 rounds=$3
    shift 3
    env LINE_HOST=127.0.0.$((index + 2)) \
        LINE_PASV_PORTS=$((12000 + index * 100))-$((12099 + index * 100)) \
        LINE_SETTINGS="$setting" LINE_REPEAT="$rounds" \
        LINE_RESULTS="$out/$name.txt" "$@" \
        "$bench_dir/line.sh" >"$out/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
    index=$((index + 1))
}

for setting in "${settings[@]}"; do
    tag=${setting/\//-}
    if [[ "$split" == *" $setting "* ]]; then
        for round in $(seq 1 "$repeat"); do launch "$tag-round$round" "$setting" 1; done
    else
        launch "$tag" "$setting" "$repeat"
    fi
done
[ -z "$wine_exe" ] ||
    launch "wine-${wine_setting/\//-}" "$wine_setting" "$repeat" LINE_TOOLS=wine LINE_WINE_EXE="$wine_exe"

printf '%s instances side by side; results and logs in %s\n' "$index" "$out"
# The machine's load through the runs, for the write-up.
(while sleep 60; do uptime; done) >"$out/load.log" 2>&1 &
sampler=$!
trap 'kill "$sampler" 2>/dev/null || true' EXIT
uptime
failed=0
for i in "${!pids[@]}"; do
    if wait "${pids[$i]}"; then
        printf '  %s: done\n' "${names[$i]}"
    else
        printf '  %s: FAILED (see %s/%s.log)\n' "${names[$i]}" "$out" "${names[$i]}"
        failed=$((failed + 1))
    fi
done
uptime
results=()
for name in "${names[@]}"; do
    [ -s "$out/$name.txt" ] && results+=("$out/$name.txt")
done
[ ${#results[@]} -eq 0 ] || python3 "$bench_dir/line_report.py" "${results[@]}"
[ "$failed" -eq 0 ]
