#!/usr/bin/env bash
# Lists the #include "…" edges between the source folders and fails on an
# edge that runs back up the floors below. A folder may include itself and
# any folder on a lower floor; a folder on no floor is an error too, so that
# a new folder gets its place on purpose.
#
#   check-includes.sh [SOURCE_ROOT]   the tree to check (default: src/)
#   check-includes.sh --self-test     checks this script on a small tree
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"

# The floors, top to bottom.
floors=(
    run       # the program's modes: main, the run driver, the set-up check
    notice    # the notice after the night: its HTTPS request and its URL
    report    # every console line: the run's, the check's, --estado's
    log       # what a night leaves behind: the log, its records, the verdict,
              # the Event Log entry
    settings  # the settings record, its file and the password's sources
    cleanup   # removes the local copies; reads upload's list of stored files
    upload    # walks the local folder and sends each file
    ftps      # the FTPS session: TLS policy, control and data connections
    base      # what every floor uses: failure kinds, event loop, console
)

declare -A floor_of
for index in "${!floors[@]}"; do
    floor_of[${floors[$index]}]=$index
done

# folder_of PATH: the first name of PATH relative to the source root, or
# nothing for a file that lies in the root itself.
folder_of() {
    case $1 in
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
    esac
}

# resolve FILE INCLUDE: the included file relative to the source root, found
# the way the compiler does for "…": beside the including file first, then
# below the root (the build's include folder); nothing when it is neither,
# i.e. a header from outside the tree.
resolve() {
    local file=$1 include=$2 candidate
    for candidate in "$(dirname "$root/$file")/$include" "$root/$include"; do
        if [ -f "$candidate" ]; then
            candidate=$(realpath -m --relative-to="$root" "$candidate")
            [[ $candidate == ../* ]] || echo "$candidate"
            return 0
        fi
    done
}

check_tree() {
    root=$(realpath "$1")
    [ -d "$root" ] || { echo "check-includes: no folder $1" >&2; return 2; }
    declare -A count=() offenders=() unplaced=()
    local file line include target from to key problems=0
    while IFS= read -r -d '' file; do
        from=$(folder_of "$file")
        if [ -z "${floor_of[$from]+set}" ]; then
            unplaced[${from:-.}]+="    src/$file"$'\n'
            continue
        fi
        while IFS= read -r line; do
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
            include=${BASH_REMATCH[1]}
            target=$(resolve "$file" "$include")
            [ -n "$target" ] || continue
            to=$(folder_of "$target")
            if [ -z "${floor_of[$to]+set}" ]; then
                unplaced[${to:-.}]+="    src/$file: \"$include\""$'\n'
                continue
            fi
            key="$from -> $to"
            count[$key]=$((${count[$key]:-0} + 1))
            if [ "${floor_of[$to]}" -lt "${floor_of[$from]}" ]; then
                offenders[$key]+="    src/$file: #include \"$include\""$'\n'
            fi
        done < "$root/$file"
    done < <(cd "$root" && find . -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' \) \
                 -printf '%P\0' | sort -z)

    # One line per folder pair, top floor first.
    local from_index to_index
    for from_index in "${!floors[@]}"; do
        for to_index in "${!floors[@]}"; do
            key="${floors[$from_index]} -> ${floors[$to_index]}"
            [ -n "${count[$key]:-}" ] || continue
            if [ -n "${offenders[$key]:-}" ]; then
                printf '%-20s %3d  BACK UP:\n%s' "$key" "${count[$key]}" "${offenders[$key]}"
                problems=$((problems + 1))
            else
                printf '%-20s %3d\n' "$key" "${count[$key]}"
            fi
        done
    done
    while IFS= read -r key; do
        [ -n "$key" ] || continue
        printf 'folder %s is on no floor (add it to the table in check-includes.sh):\n%s' \
            "$key" "${unplaced[$key]}"
        problems=$((problems + 1))
    done < <(printf '%s\n' "${!unplaced[@]}" | sort)
    if [ "$problems" -ne 0 ]; then
        echo "check-includes: FAILED: $problems of the entries above break the floors (top to bottom: ${floors[*]})"
        return 1
    fi
    echo "check-includes: every include runs down the floors (${floors[*]})"
}

# A tree whose includes all run down, then the same with one that runs back
# up and with a folder on no floor: the first passes, the others fail and
# name the file and its include.
self_test() {
    tree=$(mktemp -d)
    # shellcheck disable=SC2064
    trap "rm -rf '$tree'" EXIT
    mkdir -p "$tree/run" "$tree/ftps" "$tree/base/ftps"
    printf '#include "ftps/session.h"\n#include <string>\n' > "$tree/run/main.cpp"
    printf '  #  include "base/clock.h"\n' > "$tree/ftps/session.h"
    : > "$tree/base/clock.h"
    # Beside the including file first: base/ftps/stub.h, not ftps/stub.h.
    : > "$tree/ftps/stub.h"
    : > "$tree/base/ftps/stub.h"
    printf '#include "ftps/stub.h"\n' > "$tree/base/clock.cpp"
    expect_check 0 'run -> ftps +1' 'ftps -> base +1' 'base -> base +1'

    printf '#include "run/settings.h"\n' > "$tree/ftps/session.cpp"
    : > "$tree/run/settings.h"
    expect_check 1 'ftps -> run +1  BACK UP:' '    src/ftps/session.cpp: #include "run/settings\.h"'

    rm "$tree/ftps/session.cpp"
    mkdir "$tree/extra"
    : > "$tree/extra/tool.cpp"
    expect_check 1 'folder extra is on no floor .*' '    src/extra/tool\.cpp'
    echo "check-includes self-test: passed"
}

# expect_check STATUS LINE...: the check of the test tree ends with STATUS
# and prints each LINE (an extended regular expression for a whole line).
expect_check() {
    local wanted=$1 output status=0 line
    shift
    output=$(bash "${BASH_SOURCE[0]}" "$tree" 2>&1) || status=$?
    [ "$status" -eq "$wanted" ] || self_test_fail "status $status, expected $wanted" "$output"
    for line in "$@"; do
        grep -qxE -- "$line" <<<"$output" || self_test_fail "no line matching '$line'" "$output"
    done
}

self_test_fail() {
    printf 'check-includes self-test: %s; the output was:\n%s\n' "$1" "$2" >&2
    exit 1
}

case ${1:-} in
--self-test) self_test ;;
*) check_tree "${1:-$(dirname "${BASH_SOURCE[0]}")/../src}" || exit $? ;;
esac
