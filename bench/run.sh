#!/usr/bin/env bash
# Upload benchmark: subir-respaldo against curl and lftp, same FTPS server,
# same workloads, loopback only. See bench/README.md.
#
# usage: bench/run.sh            (as root, on Debian 12)
# environment (all optional):
#   BENCH_REPEAT     runs per tool and workload (default 3)
#   BENCH_BIG_MIB    size of the large single file in MiB (default 1024)
#   BENCH_SMALL_MIB  the second single-file size, to show that our memory
#                    does not follow the file size (default 256)
#   BENCH_FILES      small files in workload (b) (default 2000)
#   BENCH_FOLDERS    folders they are spread over (default 20)
#   BENCH_FILE_KIB   size of each small file in KiB (default 4)
#   BENCH_TMPFS      tmpfs folder for the server's store and the local
#                    trees (default /dev/shm)
#   BENCH_BUILD_DIR  build folder (default build-bench in the repository)
#   BENCH_KEEP=1     keep the work folder (logs, trees) after the run
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/strict.sh"

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$bench_dir/.." && pwd)
servers_dir=$repo_dir/tests/servers

repeat=${BENCH_REPEAT:-3}
big_mib=${BENCH_BIG_MIB:-1024}
small_mib=${BENCH_SMALL_MIB:-256}
file_count=${BENCH_FILES:-2000}
folder_count=${BENCH_FOLDERS:-20}
file_kib=${BENCH_FILE_KIB:-4}
tmpfs_dir=${BENCH_TMPFS:-/dev/shm}
build_dir=${BENCH_BUILD_DIR:-$repo_dir/build-bench}
memory_limit_kib=$((16 * 1024))
# Allocator and page-cache noise between two runs stays well below this; a
# buffer that followed the file would add hundreds of MiB.
memory_growth_kib=1024

say() { printf '%s\n' "$*"; }
die() {
    printf 'bench/run.sh: %s\n' "$*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || die "run it as root (it installs packages and starts vsftpd, which switches users)"
[ $((file_count % folder_count)) -eq 0 ] || die "BENCH_FILES must be a multiple of BENCH_FOLDERS"

# ---------------------------------------------------------------- packages
packages=(g++ cmake ninja-build libssl-dev openssl libasio-dev
    vsftpd curl lftp time iproute2 util-linux passwd diffutils procps)
missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    say "Installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # Keep vsftpd's package from starting its own service on port 21.
    made_policy=no
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
        chmod +x /usr/sbin/policy-rc.d
        made_policy=yes
    fi
    install_status=0
    apt-get install -y -q --no-install-recommends "${missing[@]}" || install_status=$?
    if [ "$made_policy" = yes ]; then rm -f /usr/sbin/policy-rc.d; fi
    [ "$install_status" -eq 0 ] || die "apt-get install failed"
fi
gnu_time=/usr/bin/time

# ------------------------------------------------------------------- build
say "Building subir-respaldo (Release) in $build_dir"
cmake -S "$repo_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSUBIR_BUILD_TESTS=OFF >"$build_dir.cmake.log" 2>&1 ||
    { cat "$build_dir.cmake.log" >&2; die "cmake failed"; }
rm -f "$build_dir.cmake.log"
ninja -C "$build_dir" subir-respaldo >/dev/null ||
    { ninja -C "$build_dir" subir-respaldo >&2 || true; die "build failed"; }
program=$build_dir/src/subir-respaldo
[ -x "$program" ] || die "no executable at $program"

# ------------------------------------------------------------- work folder
[ "$(stat -f -c %T "$tmpfs_dir")" = tmpfs ] || die "$tmpfs_dir is not a tmpfs"
work=$(mktemp -d "$tmpfs_dir/subir-bench.XXXXXX")
# The FTP login user must be able to reach the store below it.
chmod 755 "$work"
cleanup() {
    "$servers_dir/stop-server.sh" "$work/server" || true
    if [ "${BENCH_KEEP:-0}" = 1 ]; then
        say "Work folder kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

needed_mib=$(((big_mib + small_mib) * 2 + 64))
free_mib=$(($(stat -f -c '%a * %S' "$tmpfs_dir") / 1048576))
[ "$free_mib" -ge "$needed_mib" ] || die "$tmpfs_dir has ${free_mib} MiB free, the run needs about ${needed_mib} MiB"

# ------------------------------------------------------------------ server
"$repo_dir/tests/support/make_certs.sh" "$work/certs"
chmod 644 "$work/certs"/*.pem "$work/certs"/*.key
ca_file=$work/certs/ca.pem
# The start script prints the password among its lines: keep them in a file.
FTP_RATE_LIMIT=0 "$servers_dir/start-vsftpd.sh" "$work/server" "$work/certs" \
    >"$work/server-start.log" 2>&1 ||
    { grep -v '^SERVER_PASS=' "$work/server-start.log" >&2; die "vsftpd did not start"; }
# shellcheck disable=SC1091
. "$work/server/server.env"
port=$SERVER_PORT
store=$SERVER_ROOT/ftpbrax
[ "$(stat -f -c %T "$store")" = tmpfs ] || die "the server's store $store is not on tmpfs"
vsftpd_version=$(dpkg-query -W -f='${Version}' vsftpd)

clean_store() {
    find "$store" -mindepth 1 -delete
}

# True once the listener has no child left, not even one that has ended
# but is not reaped yet, so that no run overlaps the end of the one before.
# (A vsftpd session is a session of its own: its process group does not show
# it.) The server's CPU time is not measured: vsftpd's session process does
# not always wait for its unprivileged child, whose time is then lost to
# the listener's figures.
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
make_single big "$big_mib"
make_single small "$small_mib"
per_folder=$((file_count / folder_count))
for f in $(seq -w 1 "$folder_count"); do
    dir=$data/many/carpeta$f
    mkdir -p "$dir"
    head -c "$((per_folder * file_kib * 1024))" /dev/urandom |
        split -b "$((file_kib * 1024))" -d -a 4 --additional-suffix=.dat - "$dir/archivo"
done
[ "$(find "$data/many" -type f | wc -l)" -eq "$file_count" ] || die "the small-file tree is incomplete"

# ------------------------------------------------------------------ tools
# Each runner uploads the tree $1 (a folder) into the server's ftpbrax
# folder, so that ftpbrax ends up holding what the tree holds.

run_subir() {
    local tree=$1 conf=$work/subir.conf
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
    SUBIR_RESPALDO_CONF=$conf timed "$program"
}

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

# timed COMMAND...: runs it under GNU time; the figures go to $time_file,
# its output to $log_file.
timed() {
    "$gnu_time" -f '%e %U %S %M' -o "$time_file" "$@" >"$log_file" 2>&1
}

tools=(subir curl lftp)
tool_label() {
    case $1 in
        subir) echo subir-respaldo ;;
        curl) echo "curl -K (1 process)" ;;
        lftp) echo "lftp mirror -R" ;;
    esac
}
workloads=(big small many)
workload_label() {
    case $1 in
        big) echo "(a) 1 file, $big_mib MiB" ;;
        small) echo "(a) 1 file, $small_mib MiB" ;;
        many) echo "(b) $file_count x $file_kib KiB, $folder_count folders" ;;
    esac
}

results=$work/results.txt
: > "$results"
failures=0

# measure WORKLOAD TOOL RUN: one upload, checked, its figures appended to
# $results as "workload tool wall user sys peak_kib".
measure() {
    local workload=$1 tool=$2 run=$3 tree=$data/$1
    time_file=$work/time.$workload.$tool.$run
    log_file=$work/log.$workload.$tool.$run
    clean_store
    wait_server_idle || die "a session of an earlier run is still open on the server"
    local status=0
    "run_$tool" "$tree" || status=$?
    local problem=''
    if [ "$status" -ne 0 ]; then
        problem="exit status $status"
    elif ! diff -rq "$tree" "$store" >"$work/diff.out" 2>&1; then
        problem="the server's copy differs from the local tree"
    elif [ "$tool" = subir ] && ! grep -qx "\[OK\] Archivos subidos: $(find "$tree" -type f | wc -l)" "$log_file"; then
        problem="no '[OK] Archivos subidos' line with the full count"
    fi
    local wall user sys peak
    read -r wall user sys peak < <(tail -n 1 "$time_file")
    if [ -n "$problem" ]; then
        failures=$((failures + 1))
        printf '  %-34s %-22s run %d: FAILED (%s); log: %s\n' \
            "$(workload_label "$workload")" "$(tool_label "$tool")" "$run" "$problem" "$log_file"
        tail -n 5 "$log_file" | sed 's/^/      /'
        head -n 5 "$work/diff.out" 2>/dev/null | sed 's/^/      /'
        return 0
    fi
    printf '  %-34s %-22s run %d: %7.2f s wall, %6.2f s CPU, %6.1f MiB peak\n' \
        "$(workload_label "$workload")" "$(tool_label "$tool")" "$run" \
        "$wall" "$(awk "BEGIN{print $user + $sys}")" \
        "$(awk "BEGIN{print $peak/1024}")"
    echo "$workload $tool $wall $user $sys $peak" >> "$results"
}

say ""
say "Server: vsftpd $vsftpd_version on 127.0.0.1:$port, TLS 1.2 only, require_ssl_reuse=YES,"
say "        store $store on tmpfs; local trees on tmpfs too."
say "Every tool: explicit TLS, certificate checked against the test CA, PROT P, passive mode."
say "curl uploads workload (b) in one process: a -K config file with an upload-file/url"
say "pair per file and ftp-create-dirs. lftp: mirror -R --no-perms (no SITE CHMOD per file)."
say "$repeat run(s) per tool and workload, tools interleaved; the store is emptied before each run."
say ""
for run in $(seq 1 "$repeat"); do
    for workload in "${workloads[@]}"; do
        for tool in "${tools[@]}"; do
            measure "$workload" "$tool" "$run"
        done
    done
done

# ----------------------------------------------------------------- table
# Per tool and workload: median wall time, median CPU time (user+sys), and
# the highest peak RSS of the runs.
summary() {
    local workload=$1 tool=$2
    awk -v w="$workload" -v t="$tool" '
        $1 == w && $2 == t { n++; wall[n] = $3; cpu[n] = $4 + $5; if ($6 > peak) peak = $6 }
        function median(a, n,    i, j, x) {
            for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j >= 1 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        END { if (n) printf "%d %.2f %.2f %d\n", n, median(wall, n), median(cpu, n), peak }
    ' "$results"
}

say ""
say "Results: median wall and CPU (user+sys) time of the runs, highest peak RSS (GNU time %M)."
printf '%-34s %-22s %4s %9s %9s %10s %12s\n' workload tool runs "wall s" "CPU s" "peak MiB" throughput
for workload in "${workloads[@]}"; do
    for tool in "${tools[@]}"; do
        line=$(summary "$workload" "$tool")
        if [ -z "$line" ]; then
            printf '%-34s %-22s %4s\n' "$(workload_label "$workload")" "$(tool_label "$tool")" "-"
            continue
        fi
        read -r n wall cpu peak <<<"$line"
        case $workload in
            big) rate=$(awk "BEGIN{printf \"%.0f MiB/s\", $big_mib / $wall}") ;;
            small) rate=$(awk "BEGIN{printf \"%.0f MiB/s\", $small_mib / $wall}") ;;
            many) rate=$(awk "BEGIN{printf \"%.0f files/s\", $file_count / $wall}") ;;
        esac
        printf '%-34s %-22s %4d %9.2f %9.2f %10.1f %12s\n' "$(workload_label "$workload")" \
            "$(tool_label "$tool")" "$n" "$wall" "$cpu" "$(awk "BEGIN{print $peak/1024}")" "$rate"
    done
done

# ---------------------------------------------------------- memory check
say ""
peak_big=$(summary big subir | awk '{print $4}')
peak_small=$(summary small subir | awk '{print $4}')
memory_ok=yes
if [ -z "$peak_big" ] || [ -z "$peak_small" ]; then
    say "Memory check: no successful subir-respaldo run of workload (a) to judge."
    memory_ok=no
else
    growth=$((peak_big - peak_small))
    verdict=OK
    if [ "$peak_big" -ge "$memory_limit_kib" ] || [ "$peak_small" -ge "$memory_limit_kib" ]; then
        verdict="FAILED: not under 16 MiB"
        memory_ok=no
    elif [ "$growth" -gt "$memory_growth_kib" ]; then
        verdict="FAILED: grows with the file size"
        memory_ok=no
    fi
    printf 'Memory check, subir-respaldo peak RSS: %d MiB file %.1f MiB, %d MiB file %.1f MiB (%+d KiB); limit 16 MiB: %s\n' \
        "$small_mib" "$(awk "BEGIN{print $peak_small/1024}")" "$big_mib" \
        "$(awk "BEGIN{print $peak_big/1024}")" "$growth" "$verdict"
fi

if [ "$failures" -gt 0 ]; then
    say "$failures run(s) failed (see above)."
    exit 1
fi
[ "$memory_ok" = yes ] || exit 1
exit 0
