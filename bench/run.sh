#!/usr/bin/env bash
# Upload benchmark: subir-respaldo against curl and lftp on three FTPS
# servers (vsftpd, proftpd, pure-ftpd), beside the loopback TLS limit, same
# workloads, loopback only. See bench/README.md.
#
# usage: bench/run.sh            (as root, on Debian 12)
# environment (all optional):
#   BENCH_SERVERS    servers to measure (default "vsftpd proftpd pure-ftpd")
#   BENCH_REPEAT     runs per tool and workload (default 3)
#   BENCH_BIG_MIB    size of the large single file in MiB (default 1024)
#   BENCH_SMALL_MIB  the second single-file size, to show that our memory
#                    does not follow the file size (default 1)
#   BENCH_FILES      small files in workload (b) (default 2000)
#   BENCH_FOLDERS    folders they are spread over (default 20)
#   BENCH_FILE_KIB   size of each small file in KiB (default 4)
#   BENCH_LOTS_FILES files of 1 KiB in workload (c), memory per file, run
#                    once with subir-respaldo and lftp on the last server
#                    (default 20000 in 200 folders; 0 leaves it out)
#   BENCH_BEFORE     another subir-respaldo executable (an older build) to
#                    measure beside this one, for a before/after table
#   BENCH_PROGRAM    the subir-respaldo executable to measure instead of a
#                    Release build of the repository (nothing is built then)
#   BENCH_SERVER_CPU, BENCH_CLIENT_CPU
#                    CPUs (taskset lists) the server (its listener and every
#                    session) and each client run on; unset: wherever the
#                    scheduler puts them
#   BENCH_CHART      the chart to write (default bench/chart.svg)
#   BENCH_TMPFS      tmpfs folder for the server's store and the local
#                    trees (default /dev/shm)
#   BENCH_BUILD_DIR  build folder (default build-bench in the repository)
#   BENCH_RESULTS    the results file, kept after the run (default
#                    BENCH_BUILD_DIR/results-DATE-TIME.txt, UTC);
#                    bench/report.py makes the report again from it
#   BENCH_KEEP=1     keep the work folder (logs, trees) after the run
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/packages.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/unpacked-servers.sh"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
servers_dir=$repo_dir/tests/servers

read -r -a servers <<<"${BENCH_SERVERS:-vsftpd proftpd pure-ftpd}"
repeat=${BENCH_REPEAT:-3}
big_mib=${BENCH_BIG_MIB:-1024}
small_mib=${BENCH_SMALL_MIB:-1}
file_count=${BENCH_FILES:-2000}
folder_count=${BENCH_FOLDERS:-20}
file_kib=${BENCH_FILE_KIB:-4}
lots_count=${BENCH_LOTS_FILES:-20000}
lots_folders=$(( lots_count >= 100 ? lots_count / 100 : 1 ))
before_program=${BENCH_BEFORE:-}
given_program=${BENCH_PROGRAM:-}
server_pin=${BENCH_SERVER_CPU:-}
client_pin=${BENCH_CLIENT_CPU:-}
chart=${BENCH_CHART:-$bench_dir/chart.svg}
tmpfs_dir=${BENCH_TMPFS:-/dev/shm}
build_dir=${BENCH_BUILD_DIR:-$repo_dir/build-bench}
results=${BENCH_RESULTS:-$build_dir/results-$(date -u +%Y%m%d-%H%M%S).txt}
proftpd_home=${PROFTPD_HOME:-$repo_dir/.cache/proftpd}
pureftpd_home=${PUREFTPD_HOME:-$repo_dir/.cache/pure-ftpd}
export PROFTPD_HOME=$proftpd_home PUREFTPD_HOME=$pureftpd_home

say() { printf '%s\n' "$*"; }
die() {
    printf 'bench/run.sh: %s\n' "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "run it as root (it installs packages and starts servers that switch users)"
[ $((file_count % folder_count)) -eq 0 ] || die "BENCH_FILES must be a multiple of BENCH_FOLDERS"
for server in "${servers[@]}"; do
    case $server in vsftpd | proftpd | pure-ftpd) ;; *) die "unknown server $server" ;; esac
done
[ -z "$before_program" ] || [ -x "$before_program" ] || die "BENCH_BEFORE: no executable at $before_program"
[ -z "$given_program" ] || [ -x "$given_program" ] || die "BENCH_PROGRAM: no executable at $given_program"
for cpus in "$server_pin" "$client_pin"; do
    [ -z "$cpus" ] || taskset -c "$cpus" true || die "no such CPU list: $cpus"
done

# ---------------------------------------------------------------- packages
install_packages build peers server_libs bench || die "apt-get install failed"
gnu_time=/usr/bin/time

# proftpd and pure-ftpd, unpacked where the start scripts look for them.
if [[ " ${servers[*]} " == *" proftpd "* ]]; then
    ensure_proftpd "$proftpd_home"
fi
if [[ " ${servers[*]} " == *" pure-ftpd "* ]]; then
    ensure_pureftpd "$pureftpd_home"
fi

# ------------------------------------------------------------------- build
mkdir -p "$build_dir"
if [ -n "$given_program" ]; then
    program=$given_program
else
    say "Building subir-respaldo (Release) in $build_dir"
    cmake -S "$repo_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DSUBIR_BUILD_TESTS=OFF >"$build_dir.cmake.log" 2>&1 ||
        { cat "$build_dir.cmake.log" >&2; die "cmake failed"; }
    rm -f "$build_dir.cmake.log"
    ninja -C "$build_dir" subir-respaldo >/dev/null ||
        { ninja -C "$build_dir" subir-respaldo >&2 || true; die "build failed"; }
    program=$build_dir/src/subir-respaldo
fi
[ -x "$program" ] || die "no executable at $program"
tls_limit=$build_dir/tls_limit
g++ -O2 -std=c++20 -o "$tls_limit" "$bench_dir/tls_limit.cpp" -lssl -lcrypto ||
    die "the TLS limit tool did not build"

# ------------------------------------------------------------- work folder
[ "$(stat -f -c %T "$tmpfs_dir")" = tmpfs ] || die "$tmpfs_dir is not a tmpfs"
work=$(mktemp -d "$tmpfs_dir/subir-bench.XXXXXX")
# The FTP login user must be able to reach the store below it.
chmod 755 "$work"
cleanup() {
    for server in "${servers[@]}"; do
        "$servers_dir/stop-server.sh" "$work/$server" || true
    done
    leave_server_cgroup
    if [ "${BENCH_KEEP:-0}" = 1 ]; then
        say "Work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

needed_mib=$(((big_mib + small_mib) * 2 + lots_count * 8 / 1024 + 64))
free_mib=$(($(stat -f -c '%a * %S' "$tmpfs_dir") / 1048576))
[ "$free_mib" -ge "$needed_mib" ] || die "$tmpfs_dir has ${free_mib} MiB free, the run needs about ${needed_mib} MiB"

"$repo_dir/tests/support/make_certs.sh" "$work/certs"
chmod 644 "$work/certs"/*.pem "$work/certs"/*.key
ca_file=$work/certs/ca.pem

# ------------------------------------------------------------------ servers
# start_server NAME: starts it in $work/NAME and reads its server.env. The
# start script prints the password among its lines: keep them in a file.
start_server() {
    local name=$1 script
    case $name in
        vsftpd) script=start-vsftpd.sh ;;
        proftpd) script=start-proftpd.sh ;;
        pure-ftpd) script=start-pureftpd.sh ;;
    esac
    FTP_RATE_LIMIT=0 "$servers_dir/$script" "$work/$name" "$work/certs" \
        >"$work/$name.start.log" 2>&1 ||
        { grep -v '^SERVER_PASS=' "$work/$name.start.log" >&2; die "$name did not start"; }
    # shellcheck disable=SC1090
    . "$work/$name/server.env"
    port=$SERVER_PORT
    store=$SERVER_ROOT/ftpbrax
    # Every session process is forked from the listener and inherits its CPUs.
    [ -z "$server_pin" ] || taskset -a -cp "$server_pin" "$SERVER_PID" >/dev/null ||
        die "the server could not be pinned to CPU $server_pin"
    [ "$(stat -f -c %T "$store")" = tmpfs ] || die "the server's store $store is not on tmpfs"
}

server_version() {
    case $1 in
        vsftpd) dpkg-query -W -f='${Version}' vsftpd ;;
        proftpd) "$proftpd_home/usr/sbin/proftpd" --version 2>/dev/null | awk '{print $NF}' ;;
        pure-ftpd) "$pureftpd_home/usr/sbin/pure-ftpd" --help 2>&1 | head -n 1 | awk '{print $NF}' || true ;;
    esac
}

clean_store() {
    find "$store" -mindepth 1 -delete
}

# The server's CPU time per run. The listener goes into a cgroup of its own
# (cgroup v1's cpuacct, or v2), so every session process and its children
# are counted, ended ones included: the listener's own figures for its
# children would miss the time of a vsftpd session's unprivileged child,
# which its parent does not always wait for. Where no cgroup can be made,
# the figure is left out ("-").
server_cgroup=''
server_cgroup_ns() {
    if [ -f "$server_cgroup/cpuacct.usage" ]; then
        cat "$server_cgroup/cpuacct.usage"
    else
        awk '$1 == "usage_usec" { printf "%.0f\n", $2 * 1000 }' "$server_cgroup/cpu.stat"
    fi
}
join_server_cgroup() {
    local base dir
    server_cgroup=''
    for base in /sys/fs/cgroup/cpuacct /sys/fs/cgroup/unified /sys/fs/cgroup; do
        [ -f "$base/cgroup.procs" ] || continue
        [ -f "$base/cpuacct.usage" ] || [ "$(stat -f -c %T "$base")" = cgroup2fs ] || continue
        dir=$base/subir-bench-$$-$1
        mkdir "$dir" 2>/dev/null || continue
        if echo "$SERVER_PID" > "$dir/cgroup.procs" 2>/dev/null; then
            server_cgroup=$dir
            [ -n "$(server_cgroup_ns 2>/dev/null)" ] && return 0
        fi
        server_cgroup=''
        rmdir "$dir" 2>/dev/null || true
    done
}
# Called once the server has stopped: its cgroup is empty by then.
leave_server_cgroup() {
    [ -z "$server_cgroup" ] || rmdir "$server_cgroup" 2>/dev/null || true
    server_cgroup=''
}

# True once the listener has no child left, not even one that has ended
# but is not reaped yet, so that no run overlaps the end of the one before.
# (A vsftpd session is a session of its own: its process group does not show
# it.)
wait_server_idle() {
    for _ in $(seq 1 200); do
        [ -z "$(ps --ppid "$SERVER_PID" -o pid= || true)" ] && return 0
        sleep 0.05
    done
    return 1
}

# ------------------------------------------------------------------- data
data=$work/data
say "Making the local trees in $data"
make_single() {
    local dir=$data/$1 mib=$2
    mkdir -p "$dir"
    # Random bytes: nothing on the way can shrink them.
    head -c "$((mib * 1048576))" /dev/urandom > "$dir/respaldo.bin"
}
# make_tree NAME FILES FOLDERS KIB
make_tree() {
    local name=$1 count=$2 folders=$3 kib=$4 per_folder dir
    per_folder=$((count / folders))
    for f in $(seq -w 1 "$folders"); do
        dir=$data/$name/carpeta$f
        mkdir -p "$dir"
        head -c "$((per_folder * kib * 1024))" /dev/urandom |
            split -b "$((kib * 1024))" -d -a 4 --additional-suffix=.dat - "$dir/archivo"
    done
    [ "$(find "$data/$name" -type f | wc -l)" -eq "$count" ] || die "the tree $name is incomplete"
}
make_single big "$big_mib"
make_single small "$small_mib"
make_tree many "$file_count" "$folder_count" "$file_kib"
if [ "$lots_count" -gt 0 ]; then
    [ $((lots_count % lots_folders)) -eq 0 ] || die "BENCH_LOTS_FILES must be a multiple of 100 (or below 100)"
    make_tree lots "$lots_count" "$lots_folders" 1
fi

# ------------------------------------------------------------------ tools
# Each runner uploads the tree $1 (a folder) into the server's ftpbrax
# folder, so that ftpbrax ends up holding what the tree holds.

# subir_with PROGRAM TREE
subir_with() {
    local binary=$1 tree=$2 conf=$work/subir.conf
    cat > "$conf" <<CONF
FTP_HOST = 127.0.0.1
FTP_PORT = $port
FTP_USER = $SERVER_USER
FTP_PASS = $SERVER_PASS
LOCAL_FOLDER = $tree
REMOTE_FOLDER = /ftpbrax
AUTO_DELETE = false
CA_FILE = $ca_file
CONF
    chmod 600 "$conf"
    SUBIR_RESPALDO_CONF=$conf timed "$binary"
}
run_subir() { subir_with "$program" "$1"; }
run_before() { subir_with "$before_program" "$1"; }

curl_base_config() {
    printf 'user = "%s:%s"\n' "$SERVER_USER" "$SERVER_PASS"
    printf 'ssl-reqd\ntlsv1.2\ntls-max = "1.2"\ncacert = "%s"\nsilent\nshow-error\n' "$ca_file"
}

run_curl() {
    local tree=$1 conf=$work/curl.conf
    # One process for the whole tree: an upload-file/url pair per file in a
    # config file, one control connection reused for all of them, and
    # --ftp-create-dirs for the sub-folders.
    {
        curl_base_config
        printf 'ftp-create-dirs\n'
        (cd "$tree" && find . -type f | sort) | while IFS= read -r rel; do
            rel=${rel#./}
            local sub
            sub=$(dirname "$rel")
            if [ "$sub" = . ]; then sub=; else sub=$sub/; fi
            printf 'upload-file = "%s"\nurl = "ftp://127.0.0.1:%s/ftpbrax/%s"\n' \
                "$tree/$rel" "$port" "$sub"
        done
    } > "$conf"
    chmod 600 "$conf"
    timed curl -K "$conf"
}

run_lftp() {
    local tree=$1
    # The password goes through the environment, not the command line.
    # GnuTLS's default already offers the control connection's session on
    # every data connection, which vsftpd's require_ssl_reuse demands.
    LFTP_PASSWORD=$SERVER_PASS timed lftp -e "set ftp:ssl-force true; \
set ftp:ssl-protect-data true; set ssl:ca-file $ca_file; \
set ssl:priority NORMAL:-VERS-ALL:+VERS-TLS1.2; \
set net:max-retries 1; set net:timeout 30; \
open --env-password -u $SERVER_USER ftp://127.0.0.1:$port; \
mirror -R --no-perms $tree ftpbrax; quit"
}

# The loopback TLS limit: the big file over one TLS 1.2 connection into a
# receiver that discards it; the sender's figures are measured.
run_limit() {
    local file=$1/respaldo.bin port_file=$work/limit.port receiver
    rm -f "$port_file"
    on_cpu "$server_pin" "$tls_limit" receive "$work/certs/localhost.pem" "$work/certs/localhost.key" "$port_file" \
        >"$work/limit.received" 2>&1 &
    receiver=$!
    for _ in $(seq 1 200); do
        [ -s "$port_file" ] && break
        sleep 0.05
    done
    local status=0
    timed "$tls_limit" send "$(cat "$port_file")" "$ca_file" "$file" || status=$?
    wait "$receiver" || status=$?
    [ "$status" -eq 0 ] && [ "$(cat "$work/limit.received")" = "$(stat -c %s "$file")" ]
}

# timed COMMAND...: runs it under GNU time; the figures go to $time_file,
# its output to $log_file.
# On BENCH_CLIENT_CPU, taskset executes the command in its own place, so
# GNU time still measures the command itself.
timed() {
    local pin=()
    [ -z "$client_pin" ] || pin=(taskset -c "$client_pin")
    "$gnu_time" -f '%e %U %S %M' -o "$time_file" "${pin[@]}" "$@" >"$log_file" 2>&1
}
# on_cpu CPUS COMMAND...: the command on those CPUs, or unpinned.
on_cpu() {
    local cpus=$1
    shift
    if [ -n "$cpus" ]; then taskset -c "$cpus" "$@"; else "$@"; fi
}

tools=(subir)
[ -z "$before_program" ] || tools+=(before)
tools+=(curl lftp)
tool_label() {
    case $1 in
        subir) echo subir-respaldo ;;
        before) echo "subir-respaldo (before)" ;;
        curl) echo "curl -K (1 process)" ;;
        lftp) echo "lftp mirror -R" ;;
        limit) echo "TLS limit" ;;
    esac
}
workloads=(big small many)
workload_label() {
    case $1 in
        big) echo "(a) 1 file, $big_mib MiB" ;;
        small) echo "(a) 1 file, $small_mib MiB" ;;
        many) echo "(b) $file_count x $file_kib KiB, $folder_count folders" ;;
        lots) echo "(c) $lots_count x 1 KiB, $lots_folders folders" ;;
    esac
}

# The settings the report needs, then one line per successful run (see
# measure). Kept after the run for bench/report.py.
mkdir -p "$(dirname "$results")"
cat > "$results" <<RESULTS
# subir-respaldo benchmark, $(date -u '+%Y-%m-%d %H:%M:%S UTC')
servers=${servers[*]}
before=$before_program
server_cpus=${server_pin:--}
client_cpus=${client_pin:--}
big_mib=$big_mib
small_mib=$small_mib
files=$file_count
folders=$folder_count
file_kib=$file_kib
lots_files=$lots_count
lots_folders=$lots_folders
# server workload tool wall_s user_s sys_s peak_kib server_cpu_s
RESULTS
failures=0

# measure SERVER WORKLOAD TOOL RUN: one upload, checked, its figures
# appended to $results as "server workload tool wall user sys peak_kib
# server_cpu".
measure() {
    local server=$1 workload=$2 tool=$3 run=$4 tree=$data/$2
    time_file=$work/time.$server.$workload.$tool.$run
    log_file=$work/log.$server.$workload.$tool.$run
    local status=0 problem='' server_cpu=- cpu_before=''
    if [ "$tool" = limit ]; then
        run_limit "$tree" || problem="the limit's transfer failed"
    else
        clean_store
        wait_server_idle || die "a session of an earlier run is still open on the server"
        [ -z "$server_cgroup" ] || cpu_before=$(server_cgroup_ns)
        "run_$tool" "$tree" || status=$?
        wait_server_idle || die "the session of this run is still open on the server"
        [ -z "$cpu_before" ] ||
            server_cpu=$(awk "BEGIN{printf \"%.2f\", ($(server_cgroup_ns) - $cpu_before) / 1e9}")
        if [ "$status" -ne 0 ]; then
            problem="exit status $status"
        elif ! diff -rq "$tree" "$store" >"$work/diff.out" 2>&1; then
            problem="the server's copy differs from the local tree"
        elif [[ "$tool" == subir || "$tool" == before ]] &&
             ! grep -qx "\[OK\] Archivos subidos: $(find "$tree" -type f | wc -l)" "$log_file"; then
            problem="no '[OK] Archivos subidos' line with the full count"
        fi
    fi
    local wall user sys peak
    read -r wall user sys peak < <(tail -n 1 "$time_file")
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        printf '  %-10s %-34s %-24s run %d: FAILED (%s); log: %s\n' "$server" \
            "$(workload_label "$workload")" "$(tool_label "$tool")" "$run" "$problem" "$log_file"
        tail -n 5 "$log_file" | sed 's/^/      /'
        [ ! -f "$work/diff.out" ] || head -n 5 "$work/diff.out" | sed 's/^/      /'
        return 0
    fi
    printf '  %-10s %-34s %-24s run %d: %7.2f s wall, %6.2f s CPU, %6.1f MiB peak, server CPU %s s\n' \
        "$server" "$(workload_label "$workload")" "$(tool_label "$tool")" "$run" \
        "$wall" "$(awk "BEGIN{print $user + $sys}")" \
        "$(awk "BEGIN{print $peak/1024}")" "$server_cpu"
    echo "$server $workload $tool $wall $user $sys $peak $server_cpu" >> "$results"
}

say ""
say "Servers: ${servers[*]} on 127.0.0.1, TLS 1.2 only, TLS required for login and data"
say "        (vsftpd also demands that data connections resume the control connection's"
say "        session); stores on tmpfs, local trees on tmpfs too."
say "Every tool: explicit TLS, certificate checked against the test CA, PROT P, passive mode."
say "curl: one process, a -K config file; it is measured on workload (a) only."
say "lftp: mirror -R --no-perms (no SITE CHMOD per file)."
say "TLS limit: the $big_mib MiB file over one TLS 1.2 connection on loopback into a receiver"
say "that discards it (bench/tls_limit.cpp), measured once per round."
say "$repeat run(s) per tool and workload, tools interleaved; the store is emptied before each run."
say ""
for server in "${servers[@]}"; do
    start_server "$server"
    join_server_cgroup "$server"
    say "$server $(server_version "$server") on port $port${server_cgroup:+, its CPU time counted by $server_cgroup}"
    for run in $(seq 1 "$repeat"); do
        measure "$server" big limit "$run"
        for workload in "${workloads[@]}"; do
            for tool in "${tools[@]}"; do
                # curl pays a round of directory changes per file on its one
                # connection; on workload (b) it is left to lftp.
                [ "$tool" = curl ] && [ "$workload" = many ] && continue
                measure "$server" "$workload" "$tool" "$run"
            done
        done
    done
    if [ "$lots_count" -gt 0 ] && [ "$server" = "${servers[-1]}" ]; then
        for tool in subir ${before_program:+before} lftp; do
            measure "$server" lots "$tool" 1
        done
    fi
    "$servers_dir/stop-server.sh" "$work/$server"
    leave_server_cgroup
done

# ----------------------------------------------------------------- report
# Tables, chart and memory check; its status is the memory check's.
report_status=0
python3 "$bench_dir/report.py" --chart "$chart" "$results" || report_status=$?
[ "$failures" -eq 0 ] || say "$failures run(s) failed (see above)."
say "Results kept in $results (bench/report.py FILE makes this report again)."
if [ "$failures" -gt 0 ] || [ "$report_status" -ne 0 ]; then exit 1; fi
exit 0
