#!/usr/bin/env bash
# One vsftpd (require_ssl_reuse) on loopback, 1 GiB of random bytes on tmpfs,
# and uploads in the order given, each traced with perf; per run prints the
# client, wall, client CPU, server CPU (cgroup) and the lines of
# sched_pair.py and handover.py.
# usage: idle_split.sh MODE... (MODE: ours lftp ours_p ours_pb lftp_p ours_vp)
#   _p: client under taskset -c 1; _pb: also a busy loop on CPU 1;
#   ours_vp: vsftpd's listener pinned to CPU 1 before the session forks.
# Needs root, perf, lftp, vsftpd, build-bench/src/subir-respaldo.
# An investigation tool for bench/README.md, not part of the benchmark.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=${PROBE_WORK:-/dev/shm/idle-split}
mib=${PROBE_MIB:-1024}
program=$repo/build-bench/src/subir-respaldo
mkdir -p "$work/data"
[ -f "$work/data/respaldo.bin" ] || head -c $((mib * 1048576)) /dev/urandom > "$work/data/respaldo.bin"
[ -f "$work/certs/ca.pem" ] || { "$repo/tests/support/make_certs.sh" "$work/certs" >/dev/null; chmod 644 "$work/certs"/*; }
"$repo/tests/servers/start-vsftpd.sh" "$work/vsftpd" "$work/certs" > "$work/start.log" 2>&1
. "$work/vsftpd/server.env"
store=$SERVER_ROOT/ftpbrax
cg=/sys/fs/cgroup/cpuacct/idle-split-$$
mkdir "$cg"; echo "$SERVER_PID" > "$cg/cgroup.procs"
busy=''
cleanup() {
    [ -z "$busy" ] || kill "$busy" 2>/dev/null || true
    "$repo/tests/servers/stop-server.sh" "$work/vsftpd" >/dev/null 2>&1 || true
    sleep 0.5; rmdir "$cg" 2>/dev/null || true
}
trap cleanup EXIT
cat > "$work/subir.conf" <<CONF
FTP_HOST = 127.0.0.1
FTP_PORT = $SERVER_PORT
FTP_USER = $SERVER_USER
FTP_PASS = $SERVER_PASS
LOCAL_FOLDER = $work/data
REMOTE_FOLDER = /ftpbrax
AUTO_DELETE = false
CA_FILE = $work/certs/ca.pem
CONF
chmod 600 "$work/subir.conf"
ours() { SUBIR_RESPALDO_CONF=$work/subir.conf /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" "$program" >"$work/log" 2>&1; }
lftp_up() {
    LFTP_PASSWORD=$SERVER_PASS /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" lftp -e "set ftp:ssl-force true; \
set ftp:ssl-protect-data true; set ssl:ca-file $work/certs/ca.pem; \
set ssl:priority NORMAL:-VERS-ALL:+VERS-TLS1.2; set net:max-retries 1; set net:timeout 30; \
open --env-password -u $SERVER_USER ftp://127.0.0.1:$SERVER_PORT; \
mirror -R --no-perms $work/data ftpbrax; quit" >"$work/log" 2>&1
}
idle() { for _ in $(seq 100); do [ -z "$(ps --ppid "$SERVER_PID" -o pid= || true)" ] && return; sleep 0.05; done; }
for mode in "$@"; do
    find "$store" -mindepth 1 -delete; idle; sleep 1
    load=$(cut -d' ' -f1 /proc/loadavg)
    case $mode in
        ours_pb) taskset -c 1 sh -c 'while :; do :; done' & busy=$!; sleep 0.5 ;;
        ours_vp) taskset -p 2 "$SERVER_PID" >/dev/null ;;
    esac
    perf record -q -e sched:sched_switch -e sched:sched_wakeup -a -o "$work/sched.data" 2>/dev/null &
    perf_pid=$!; sleep 1
    before=$(cat "$cg/cpuacct.usage")
    case $mode in
        ours | ours_vp) ours ;;
        ours_p | ours_pb) ours taskset -c 1 ;;
        lftp) lftp_up ;;
        lftp_p) lftp_up taskset -c 1 ;;
    esac
    idle
    after=$(cat "$cg/cpuacct.usage")
    kill -INT "$perf_pid"; wait "$perf_pid" || true
    [ -z "$busy" ] || { kill "$busy"; wait "$busy" 2>/dev/null || true; busy=''; }
    [ "$mode" != ours_vp ] || taskset -p 3 "$SERVER_PID" >/dev/null
    cmp -s "$work/data/respaldo.bin" "$store/respaldo.bin" || echo "$mode: COPY DIFFERS"
    read -r wall user sys < "$work/time"
    perf script -i "$work/sched.data" 2>/dev/null > "$work/sched.txt"
    pair="$(python3 "$repo/bench/probe/sched_pair.py" < "$work/sched.txt"); $(python3 "$repo/bench/probe/handover.py" < "$work/sched.txt")"
    printf '%s load %s wall %s client_cpu %.2f server_cpu %.2f | %s\n' "$mode" "$load" "$wall" \
        "$(echo "$user + $sys" | bc)" "$(echo "($after - $before) / 1000000000" | bc -l)" "$pair"
done
