# shellcheck shell=bash
# Helpers of the end-to-end tests: a real server on loopback, a settings
# file, the binary's run, and the expected console text. Sourced by the
# test scripts, which are called as
#   SCRIPT BINARY CERTDIR [SERVER_KIND]
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_dir=$(cd "$e2e_dir/../servers" && pwd)

binary=$(realpath "$1")
certs=$(realpath "$2")
kind=${3:-}

EQ=$(printf '=%.0s' $(seq 60))
DASH=$(printf -- '-%.0s' $(seq 60))

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The servers switch to a system user, which only root can do.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the end-to-end tests start FTP servers and must run as root"
    exit 77
fi

# Everything of one test lives below one folder in /tmp: the server's
# login user must be able to reach its folders, which a build folder below
# a private home directory would not allow. Kept when the test fails.
work=$(mktemp -d /tmp/subir-e2e.XXXXXX)
chmod 755 "$work"
server_work=$work/server
# finish [STATUS]: stops the server; the folder goes only when the test
# passed (STATUS, else the exit status that reached the trap).
finish() {
    local status=${1:-$?}
    "$servers_dir/stop-server.sh" "$server_work"
    if [ "$status" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "the test's files stay in $work" >&2
    fi
}
trap finish EXIT

# start_server [KIND]: starts the server and sources its SERVER_* values.
start_server() {
    "$servers_dir/start-$1.sh" "$server_work" "$certs" >/dev/null
    # shellcheck disable=SC1091
    source "$server_work/server.env"
}

# write_settings FILE KEY=VALUE...: a settings file for the server that is
# running; the given keys are added or replace the usual ones (the program
# refuses a key given twice).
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
}

# run_binary SETTINGS OUTPUT: runs the program to its end; sets run_status.
# Bounded, so a hanging run fails the test instead of stalling CTest.
run_binary() {
    run_status=0
    env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$1" \
        timeout 120 "$binary" > "$2" </dev/null || run_status=$?
}

# wait_until_nonempty FILE PID: waits (at most 30 s) until FILE holds bytes,
# or the program PID has ended; says whether FILE holds bytes.
wait_until_nonempty() {
    for _ in $(seq 1 600); do
        [ -s "$1" ] && return 0
        kill -0 "$2" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$1" ]
}

# ctrl_c_and_wait PID: Ctrl+C to the program, then its exit status in
# run_status; fails the test when it does not end within 30 s.
ctrl_c_and_wait() {
    kill -INT "$1"
    for _ in $(seq 1 600); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.05
    done
    if kill -0 "$1" 2>/dev/null; then
        kill -KILL "$1"
        fail "the program did not end within 30 s of Ctrl+C"
    fi
    run_status=0
    wait "$1" || run_status=$?
}

# expect_status WANTED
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

# wait_sessions_ended: the server has no session process left, so its log
# holds everything the last client sent.
wait_sessions_ended() {
    for _ in $(seq 1 200); do
        [ "$({ pgrep -g "$SERVER_PID" || true; } | wc -l)" -le 1 ] && return 0
        sleep 0.05
    done
    fail "the server's session processes did not end"
}

# server_commands: the names of the commands the server received, one a
# line, in order (the password is not in the logs).
server_commands() {
    wait_sessions_ended
    case $SERVER_KIND in
    vsftpd) sed -n 's/.*FTP command: Client "[^"]*", "\([A-Za-z]*\).*/\1/p' "$SERVER_LOG" ;;
    proftpd) cat "$SERVER_LOG" ;;
    esac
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

# expect_log LOG CONSOLE END: every line of LOG stamped with a local ISO 8601
# time; between its start record and its end record, the console's lines
# exactly; the end record begins with END; no password anywhere.
expect_log() {
    local log=$1 console=$2 end=$3
    [ -s "$log" ] || fail "no log file at $log"
    local stamp='^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2} '
    ! grep -qvE "$stamp" "$log" ||
        fail "a log line without its time: $(grep -vE "$stamp" "$log" | head -1)"
    cut -c27- "$log" > "$log.text"
    head -n 1 "$log.text" | grep -q '^--- Inicio: subir-respaldo ' || fail "no start record in the log"
    tail -n 1 "$log.text" | grep -qF -- "--- Fin, $end" ||
        fail "end record: $(tail -n 1 "$log.text"), expected it to begin with --- Fin, $end"
    # The console's last line may be open (a progress line cut by Ctrl+C);
    # the log holds every line whole.
    diff -u <(cat "$console"; [ -z "$(tail -c 1 "$console")" ] || echo) \
        <(sed '1d;$d' "$log.text") >&2 || fail "the log's lines differ from the console's"
    ! grep -qF -- "$SERVER_PASS" "$log" || fail "the password is in the log"
}
