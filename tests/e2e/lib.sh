# shellcheck shell=bash
# Helpers of the end-to-end tests: a real server on loopback, the binary's
# run, its log and the server's record of commands; the settings file, the
# console text and the server's copies come from tests/support/e2e_common.sh,
# shared with the run of the Windows .exe. Sourced by the test scripts,
# which are called as
#   SCRIPT BINARY CERTDIR [SERVER_KIND]
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
servers_dir=$(cd "$e2e_dir/../servers" && pwd)

binary=$(realpath "$1")
certs=$(realpath "$2")
kind=${3:-}

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# shellcheck source=../support/e2e_common.sh
source "$e2e_dir/../support/e2e_common.sh"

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

# run_binary SETTINGS OUTPUT: runs the program to its end; sets run_status.
# Bounded, so a hanging run fails the test instead of stalling CTest.
run_binary() {
    run_status=0
    env -u FTP_HOST -u FTP_PASS SUBIR_RESPALDO_CONF="$1" \
        timeout 120 "$binary" > "$2" </dev/null || run_status=$?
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
