# shellcheck shell=bash
# What the end-to-end runs of the Linux binary (tests/e2e/lib.sh) and of the
# Windows .exe under Wine (tests/windows/wine_e2e.sh) share: the settings
# file, waiting for a process, Ctrl+C, the expected console text and its
# comparison, and the server's copies. Sourced, not run: it only defines.
#
# The sourcing script defines:
#   fail MESSAGE   reports a failed check (ends the test or counts it)
#   certs          the folder of the test CA, ca.pem
# and, once a server runs, its SERVER_PORT, SERVER_USER and SERVER_PASS.

# The rules of the banners and of the progress block.
# shellcheck disable=SC2034
EQ=$(printf '=%.0s' $(seq 60))
# shellcheck disable=SC2034
DASH=$(printf -- '-%.0s' $(seq 60))

# age_local_files FOLDER: dates the last write of every file below FOLDER
# (a Unix path, or Wine's Z: form of one) an hour back, as a backup finished
# long before the night: the clean-up keeps a file written just before its
# upload.
age_local_files() {
    local folder=$1
    case $folder in
    Z:*) folder=${folder#Z:} folder=${folder//\\//} ;;
    esac
    if [ -d "$folder" ]; then
        find "$folder" -type f -exec touch -m -d '-1 hour' {} +
    fi
}

# write_settings FILE KEY=VALUE...: a settings file for the server that is
# running; the given keys are added or replace the usual ones (the program
# refuses a key given twice). The files already below its LOCAL_FOLDER are
# aged (age_local_files).
write_settings() {
    local file=$1 pair key
    shift
    declare -A value=(
        [FTP_HOST]=localhost [FTP_PORT]=$SERVER_PORT [FTP_USER]=$SERVER_USER
        [FTP_PASS]=$SERVER_PASS [REMOTE_FOLDER]=/ftpbrax [CA_FILE]=$certs/ca.pem
    )
    local keys=(FTP_HOST FTP_PORT FTP_USER FTP_PASS REMOTE_FOLDER CA_FILE)
    for pair in "$@"; do
        key=${pair%%=*}
        [ -n "${value[$key]+set}" ] || keys+=("$key")
        value[$key]=${pair#*=}
    done
    {
        echo "# written by the end-to-end test"
        for key in "${keys[@]}"; do
            echo "$key = ${value[$key]}"
        done
    } > "$file"
    if [ -n "${value[LOCAL_FOLDER]+set}" ]; then
        age_local_files "${value[LOCAL_FOLDER]}"
    fi
}

# wait_for [--while-running PID] COMMAND...: runs COMMAND every 0.05 s until
# it succeeds, for 30 s at most, and no longer than the process PID lives;
# returns COMMAND's last status. The helpers and the program start in the
# background, so every test waits for them this way and never for a fixed time.
wait_for() {
    local pid=
    if [ "$1" = --while-running ]; then
        pid=$2
        shift 2
    fi
    for _ in $(seq 1 600); do
        "$@" && return 0
        [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    "$@"
}

# has_ended PID
has_ended() {
    ! kill -0 "$1" 2>/dev/null
}

# ctrl_c_and_wait PID [SIGNAL]: Ctrl+C (or SIGNAL, say TERM, the stop
# request of systemd, kill and a shutdown) to the program, then its exit
# status in run_status; a failure when it does not end within 30 s.
ctrl_c_and_wait() {
    local signal=${2:-INT}
    kill -"$signal" "$1" 2>/dev/null || fail "the program had ended before the SIG$signal"
    if ! wait_for has_ended "$1"; then
        kill -KILL "$1" 2>/dev/null || true
        fail "the program did not end within 30 s of SIG$signal"
    fi
    run_status=0
    wait "$1" || run_status=$?
}

# expect_status WANTED: the program's exit status, from run_status.
expect_status() {
    [ "$run_status" -eq "$1" ] || fail "exit status $run_status, expected $1"
}

# opening_banner LOCAL_FOLDER: the opening lines but the last, empty one
# (a command substitution would drop it; the here-docs write it out).
opening_banner() {
    cat <<TEXT

$EQ
SUBIDA DE ARCHIVOS A FTP
$EQ
Local:  $1
Remoto: /ftpbrax
$EQ
TEXT
}

closing_banner() {
    cat <<TEXT
$EQ
COMPLETADO
$EQ
TEXT
}

# The progress lines follow the order of the folder listing, which is not
# sorted. This checks that their numbers run 1..N in the order they come,
# and then lists each unbroken block of them sorted, numbers left out, so
# that two outputs compare whatever the listing order.
normalise_progress() {
    LC_ALL=C awk '
        function flush_block() {
            if (in_block) close(sorter)
            in_block = 0
        }
        BEGIN { sorter = "LC_ALL=C sort"; expected = 1 }
        match($0, /^\[[0-9]+\/[0-9]+\] /) {
            split(substr($0, 2, RLENGTH - 3), number, "/")
            if (number[1] != expected)
                print "PROGRESS NUMBER " number[1] ", EXPECTED " expected
            expected++
            fflush()
            print "[#/" number[2] "] " substr($0, RLENGTH + 1) | sorter
            in_block = 1
            next
        }
        { flush_block(); print }
        END { flush_block() }
    '
}

# expect_output ACTUAL: compares the file with the standard input (the
# expected text), byte for byte once the progress blocks are put in order.
expect_output() {
    local actual=$1
    cat > "$actual.wanted"
    normalise_progress < "$actual.wanted" > "$actual.expected"
    normalise_progress < "$actual" > "$actual.normalised"
    # awk ends every line it prints, so the last line end is checked here.
    if ! cmp -s "$actual.expected" "$actual.normalised" ||
       [ "$(tail -c 1 "$actual" | od -An -c)" != "$(tail -c 1 "$actual.wanted" | od -An -c)" ]; then
        echo "--- output of the program:" >&2
        cat "$actual" >&2
        echo "--- difference (expected vs. got, progress blocks sorted):" >&2
        diff -u "$actual.expected" "$actual.normalised" >&2 || true
        fail "console output differs"
    fi
}

# same_files LOCAL_COPY REMOTE: every file of the local copy is on the
# server with the same bytes, and the server holds no other file.
same_files() {
    local local_copy=$1 remote=$2 relative
    while IFS= read -r -d '' relative; do
        cmp "$local_copy/$relative" "$remote/$relative" ||
            fail "server copy of $relative differs"
    done < <(cd "$local_copy" && find . -type f -printf '%P\0')
    diff <(cd "$local_copy" && find . -type f | sort) <(cd "$remote" && find . -type f | sort) ||
        fail "the server holds other files than the local folder"
}
