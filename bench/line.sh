#!/usr/bin/env bash
# Upload benchmark over a real-world line: subir-respaldo against curl and
# lftp on one FTPS server, through bench/line_relay.py (127.0.0.2 unless
# LINE_HOST says otherwise, a one-way delay and a rate cap each way) at
# several line settings. Round trips per
# file are counted from the relay's trace (bench/line_turns.py). See
# "Over a line" in bench/README.md.
#
# usage: bench/line.sh            (as root, on Debian 12)
# environment (all optional):
#   LINE_SERVER      vsftpd (default), proftpd or pure-ftpd
#   LINE_SETTINGS    line settings, RTT_MS/MBIT each, MBIT with a fraction
#                    when wanted (default "0/20 0/100 10/20 10/100 40/20
#                    40/100"; "40/0.32" is an uplink of 40 KB/s)
#   LINE_WORKLOADS   "big small" (default), or either alone
#   LINE_REPEAT      runs per tool, workload and setting (default 3)
#   LINE_BIG_MIB     the large file, MiB (default 64: 27 s at 20 Mbit/s)
#   LINE_FILES, LINE_FOLDERS, LINE_FILE_KIB
#                    the small files (default 2000 files of 4 KiB in 20
#                    folders; about 10 minutes per run at 40 ms)
#   LINE_TOOLS       tools (default "subir curl lftp"; "wine" alone runs
#                    LINE_WINE_EXE at every setting of LINE_SETTINGS)
#   LINE_WINE_EXE    subir-respaldo.exe, run under Wine as tool "wine" at
#                    the setting LINE_WINE_SETTING (default 40/20)
#   LINE_HOST        the relay's address, a loopback one (default 127.0.0.2);
#                    with another address and passive range, several runs of
#                    this script measure side by side, each its own server
#   LINE_PROGRAM     the subir-respaldo to measure (default: built in
#                    Release in LINE_BUILD_DIR, default build-bench)
#   LINE_BEFORE      another subir-respaldo (an older build), measured as
#                    tool "before" beside the others
#   LINE_PASV_PORTS  the server's passive range, relayed (default 40000-40099)
#   WINEPREFIX       Wine's prefix (default build-win/wine); one per run of
#                    this script at a time: it stops the prefix's wineserver
#   LINE_RESULTS     the results file (default LINE_BUILD_DIR/line-DATE-TIME.txt)
#   LINE_TMPFS       tmpfs folder for the work folder (default /dev/shm)
#   LINE_KEEP=1      keep the work folder (traces, logs)
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/packages.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/unpacked-servers.sh"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
servers_dir=$repo_dir/tests/servers

server=${LINE_SERVER:-vsftpd}
read -r -a settings <<<"${LINE_SETTINGS:-0/20 0/100 10/20 10/100 40/20 40/100}"
repeat=${LINE_REPEAT:-3}
big_mib=${LINE_BIG_MIB:-64}
file_count=${LINE_FILES:-2000}
folder_count=${LINE_FOLDERS:-20}
file_kib=${LINE_FILE_KIB:-4}
read -r -a tools <<<"${LINE_TOOLS:-subir curl lftp}"
read -r -a workloads <<<"${LINE_WORKLOADS:-big small}"
before_program=${LINE_BEFORE:-}
[ -z "$before_program" ] || tools=(subir before "${tools[@]:1}")
wine_exe=${LINE_WINE_EXE:-}
wine_setting=${LINE_WINE_SETTING:-40/20}
build_dir=${LINE_BUILD_DIR:-$repo_dir/build-bench}
pasv_ports=${LINE_PASV_PORTS:-40000-40099}
results=${LINE_RESULTS:-$build_dir/line-$(date -u +%Y%m%d-%H%M%S).txt}
tmpfs_dir=${LINE_TMPFS:-/dev/shm}
proftpd_home=${PROFTPD_HOME:-$repo_dir/.cache/proftpd}
pureftpd_home=${PUREFTPD_HOME:-$repo_dir/.cache/pure-ftpd}
export PROFTPD_HOME=$proftpd_home PUREFTPD_HOME=$pureftpd_home
relay_host=${LINE_HOST:-127.0.0.2}

say() { printf '%s\n' "$*"; }
die() {
    printf 'bench/line.sh: %s\n' "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "run it as root (it starts servers that switch users, and real-time priorities)"
[ $((file_count % folder_count)) -eq 0 ] || die "LINE_FILES must be a multiple of LINE_FOLDERS"
for setting in "${settings[@]}" "$wine_setting"; do
    [[ "$setting" =~ ^[0-9]+/[0-9]+(\.[0-9]+)?$ ]] || die "a line setting reads RTT_MS/MBIT, not $setting"
done
[ -z "$wine_exe" ] || [ -f "$wine_exe" ] || die "LINE_WINE_EXE: no file at $wine_exe"
[[ "$relay_host" =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ && "$relay_host" != 127.0.0.1 ]] ||
    die "LINE_HOST must be a loopback address other than the server's 127.0.0.1, not $relay_host"
wine_only=no
if [ "${tools[*]}" = wine ]; then
    [ -n "$wine_exe" ] || die "LINE_TOOLS=wine needs LINE_WINE_EXE"
    wine_only=yes
fi
if [ -n "$wine_exe" ]; then
    # The prefix of scripts/windows/, and a wineserver that stays up: a
    # cold start would add seconds to every run.
    export WINEPREFIX=${WINEPREFIX:-$repo_dir/build-win/wine} WINEARCH=win64 WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    [ -f "$WINEPREFIX/system.reg" ] || wine wineboot --init >/dev/null 2>&1 || true
fi

install_packages build peers server_libs bench || die "apt-get install failed"
case $server in
    vsftpd) start_script=start-vsftpd.sh ;;
    proftpd) start_script=start-proftpd.sh; ensure_proftpd "$proftpd_home" ;;
    pure-ftpd) start_script=start-pureftpd.sh; ensure_pureftpd "$pureftpd_home" ;;
    *) die "unknown server $server" ;;
esac

program=${LINE_PROGRAM:-}
if [ -z "$program" ]; then
    say "Building subir-respaldo (Release) in $build_dir"
    cmake -S "$repo_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSUBIR_BUILD_TESTS=OFF >/dev/null || die "cmake failed"
    ninja -C "$build_dir" subir-respaldo >/dev/null || die "build failed"
    program=$build_dir/src/subir-respaldo
fi
[ -x "$program" ] || die "no executable at $program"

# ------------------------------------------------------------- work folder
work=$(mktemp -d "$tmpfs_dir/subir-line.XXXXXX")
chmod 755 "$work"
relay_pid=''
stop_relay() {
    [ -n "$relay_pid" ] || return 0
    kill "$relay_pid" 2>/dev/null || true
    wait "$relay_pid" 2>/dev/null || true
    relay_pid=''
}
cleanup() {
    stop_relay
    [ -z "$wine_exe" ] || wineserver -k 2>/dev/null || true
    "$servers_dir/stop-server.sh" "$work/$server" || true
    if [ "${LINE_KEEP:-0}" = 1 ]; then say "Work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$repo_dir/tests/support/make_certs.sh" "$work/certs"
if [ "$relay_host" != 127.0.0.2 ]; then
    # The test certificate names 127.0.0.2 only: one for this relay's
    # address, from the same test CA, so that every client checks the name.
    (
        cd "$work/certs"
        openssl genrsa -out localhost.key 2048 2>/dev/null
        openssl req -new -key localhost.key -subj /CN=localhost -out line.csr 2>/dev/null
        printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:%s\nextendedKeyUsage=serverAuth\n' \
            "$relay_host" >line.ext
        openssl x509 -req -in line.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 \
            -days 30 -extfile line.ext -out localhost.pem 2>/dev/null
    ) || die "could not make a certificate for $relay_host"
fi
chmod 644 "$work/certs"/*.pem "$work/certs"/*.key
ca_file=$work/certs/ca.pem

# Every process that takes part in a run (server, relay, client) runs at a
# real-time priority: on a machine shared with builds, a process woken by
# a reply otherwise starts tens of ms late, which is no part of the line.
# The relay is above the two ends, so that it is never late.
rt() { chrt -f 5 "$@"; }

FTP_RATE_LIMIT=0 FTP_PASV_ADDRESS=$relay_host FTP_PASV_PORTS=$pasv_ports \
    rt "$servers_dir/$start_script" "$work/$server" "$work/certs" >"$work/start.log" 2>&1 ||
    { grep -v '^SERVER_PASS=' "$work/start.log" >&2; die "$server did not start"; }
# shellcheck disable=SC1090
. "$work/$server/server.env"
port=$SERVER_PORT
store=$SERVER_ROOT/ftpbrax

# start_relay RTT_MS MBIT TRACE
start_relay() {
    local rtt=$1 mbit=$2 trace=$3 ready=$work/relay.ready
    stop_relay
    rm -f "$ready"
    python3 "$bench_dir/line_relay.py" --listen "$relay_host" --ports "$port,$pasv_ports" \
        --delay-ms "$(awk "BEGIN{print $rtt / 2}")" --rate-mbit "$mbit" \
        --realtime 10 --trace "$trace" --ready "$ready" >"$work/relay.log" 2>&1 &
    relay_pid=$!
    for _ in $(seq 1 300); do
        [ -f "$ready" ] && return 0
        kill -0 "$relay_pid" 2>/dev/null || break
        sleep 0.05
    done
    cat "$work/relay.log" >&2
    die "the relay did not start"
}

# ------------------------------------------------------------------- data
data=$work/data
mkdir -p "$data/big"
head -c "$((big_mib * 1048576))" /dev/urandom >"$data/big/respaldo.bin"
for f in $(seq -w 1 "$folder_count"); do
    mkdir -p "$data/small/carpeta$f"
    head -c "$((file_count / folder_count * file_kib * 1024))" /dev/urandom |
        split -b "$((file_kib * 1024))" -d -a 4 --additional-suffix=.dat - "$data/small/carpeta$f/archivo"
done

# ------------------------------------------------------------------ tools
timed() { /usr/bin/time -f '%e' -o "$time_file" chrt -f 5 "$@" >"$log_file" 2>&1; }

write_subir_conf() {
    local conf=$1 folder=$2 ca=$3
    cat >"$conf" <<CONF
FTP_HOST = $relay_host
FTP_PORT = $port
FTP_USER = $SERVER_USER
FTP_PASS = $SERVER_PASS
LOCAL_FOLDER = $folder
REMOTE_FOLDER = /ftpbrax
AUTO_DELETE = false
CA_FILE = $ca
CONF
    chmod 600 "$conf"
}

run_subir() {
    write_subir_conf "$work/subir.conf" "$1" "$ca_file"
    SUBIR_RESPALDO_CONF=$work/subir.conf timed "$program"
}

run_before() {
    write_subir_conf "$work/subir.conf" "$1" "$ca_file"
    SUBIR_RESPALDO_CONF=$work/subir.conf timed "$before_program"
}

run_wine() {
    # Wine's own paths: the Z: drive is the Linux root.
    write_subir_conf "$work/subir-wine.conf" "Z:${1//\//\\}" "Z:${ca_file//\//\\}"
    SUBIR_RESPALDO_CONF="Z:${work//\//\\}\\subir-wine.conf" timed wine "$wine_exe"
}

run_curl() {
    local tree=$1 conf=$work/curl.conf
    {
        printf 'user = "%s:%s"\n' "$SERVER_USER" "$SERVER_PASS"
        printf 'ssl-reqd\ntlsv1.2\ntls-max = "1.2"\ncacert = "%s"\nsilent\nshow-error\nftp-create-dirs\n' "$ca_file"
        (cd "$tree" && find . -type f | sort) | while IFS= read -r rel; do
            rel=${rel#./}
            local sub
            sub=$(dirname "$rel")
            if [ "$sub" = . ]; then sub=; else sub=$sub/; fi
            printf 'upload-file = "%s"\nurl = "ftp://%s:%s/ftpbrax/%s"\n' \
                "$tree/$rel" "$relay_host" "$port" "$sub"
        done
    } >"$conf"
    chmod 600 "$conf"
    timed curl -K "$conf"
}

run_lftp() {
    LFTP_PASSWORD=$SERVER_PASS timed lftp -e "set ftp:ssl-force true; \
set ftp:ssl-protect-data true; set ssl:ca-file $ca_file; \
set ssl:priority NORMAL:-VERS-ALL:+VERS-TLS1.2; \
set net:max-retries 1; set net:timeout 30; \
open --env-password -u $SERVER_USER ftp://$relay_host:$port; \
mirror -R --no-perms $1 ftpbrax; quit"
}

# A minute: on a slow line the server's session may still be taking what a
# client left in flight when it went.
wait_server_idle() {
    for _ in $(seq 1 1200); do
        [ -z "$(ps --ppid "$SERVER_PID" -o pid= || true)" ] && return 0
        sleep 0.05
    done
    return 1
}

mkdir -p "$(dirname "$results")"
cat >"$results" <<RESULTS
# subir-respaldo over a line, $(date -u '+%Y-%m-%d %H:%M:%S UTC')
server=$server
big_mib=$big_mib
files=$file_count
folders=$folder_count
file_kib=$file_kib
# rtt_ms mbit workload tool wall_s round_trips_per_file
RESULTS
failures=0

# measure RTT MBIT WORKLOAD TOOL RUN
measure() {
    local rtt=$1 mbit=$2 workload=$3 tool=$4 run=$5 tree=$data/$3
    local name=$rtt-$mbit-$workload-$tool-$run
    time_file=$work/time.$name
    log_file=$work/log.$name
    local trace=$work/trace.$name status=0 problem='' turns=-
    find "$store" -mindepth 1 -delete
    wait_server_idle || die "a session of an earlier run is still open on the server"
    start_relay "$rtt" "$mbit" "$trace"
    "run_$tool" "$tree" || status=$?
    wait_server_idle || die "the session of this run is still open on the server"
    stop_relay
    if [ "$status" -ne 0 ]; then
        problem="exit status $status"
    elif ! diff -rq "$tree" "$store" >/dev/null 2>&1; then
        problem="the server's copy differs from the local tree"
    elif [[ $tool == subir || $tool == before || $tool == wine ]] &&
         ! grep -q "Archivos subidos: $(find "$tree" -type f | wc -l)" "$log_file"; then
        problem="no count line with the full count"
    fi
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        say "  $rtt ms $mbit Mbit/s $workload $tool run $run: FAILED ($problem); log: $log_file"
        tail -n 5 "$log_file" | sed 's/^/      /'
        return 0
    fi
    if [ "$workload" = small ] && [ "$rtt" -gt 0 ]; then
        turns=$(python3 "$bench_dir/line_turns.py" "$trace" "$rtt" "$port" | awk 'NR == 1 {print $3}')
    fi
    local wall
    wall=$(tail -n 1 "$time_file")
    say "  $rtt ms $mbit Mbit/s $workload $tool run $run: $wall s, round trips per file $turns"
    echo "$rtt $mbit $workload $tool $wall $turns" >>"$results"
    [ "${LINE_KEEP:-0}" = 1 ] || rm -f "$trace"
}

say "$server on 127.0.0.1:$port through the relay on $relay_host; passive ports $pasv_ports"
if [ -n "$wine_exe" ]; then
    rt wineserver -p 2>/dev/null || true
    wine cmd /c exit >/dev/null 2>&1 || true
fi
for setting in "${settings[@]}"; do
    rtt=${setting%/*}
    mbit=${setting#*/}
    for run in $(seq 1 "$repeat"); do
        for workload in "${workloads[@]}"; do
            for tool in "${tools[@]}"; do
                measure "$rtt" "$mbit" "$workload" "$tool" "$run"
            done
            if [ -n "$wine_exe" ] && [ "$wine_only" = no ] && [ "$setting" = "$wine_setting" ]; then
                measure "$rtt" "$mbit" "$workload" wine "$run"
            fi
        done
    done
done

python3 "$bench_dir/line_report.py" "$results"
[ "$failures" -eq 0 ] || say "$failures run(s) failed (see above)."
say "Results kept in $results (bench/line_report.py FILE makes this report again)."
[ "$failures" -eq 0 ]
