#!/usr/bin/env bash
# Starts pure-ftpd on 127.0.0.1 for tests and benchmarks: TLS required on the
# control and the data connections, TLS 1.2 only. Installs nothing: pure-ftpd
# comes unpacked from Debian's packages (they conflict with vsftpd's) into
# .cache/pure-ftpd, or $PUREFTPD_HOME, by scripts/install-deps.sh (and
# bench/run.sh). Needs root.
#
# usage: start-pureftpd.sh WORK CERTDIR
#   WORK     folder for the server (created): login directory WORK/root
#            (the session's "/") with the writable folder ftpbrax, its user
#            database, logs, server.env
#   CERTDIR  holds localhost.pem and localhost.key
# environment:
#   FTP_PASV_ADDRESS  the address named in PASV replies (default 127.0.0.1;
#                     the benchmark's line relay stands on 127.0.0.2)
#   FTP_PASV_PORTS    the passive ports, MIN-MAX (default: the server's choice)
# Prints SERVER_* lines (also in WORK/server.env); stop with stop-server.sh WORK.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 2 ] || die "usage: $0 WORK CERTDIR"
work=$(realpath -m "$1")
certs=$(realpath "$2")
home=${PUREFTPD_HOME:-$repo_dir/.cache/pure-ftpd}
pureftpd=$home/usr/sbin/pure-ftpd
purepw=$home/usr/bin/pure-pw
[ -x "$pureftpd" ] && [ -x "$purepw" ] ||
    die "no pure-ftpd under $home (scripts/install-deps.sh unpacks it there)"
require_certs "$certs"
read_passive_settings

ensure_test_user
prepare_work "$work"
uid=$(id -u "$SERVER_USER")
gid=$(id -g "$SERVER_USER")
# Its own user database, so the login does not depend on PAM or the shell;
# "/./" makes the login directory the session's root.
rm -f "$work/pureftpd.passwd" "$work/pureftpd.pdb"
printf '%s\n%s\n' "$SERVER_PASS" "$SERVER_PASS" |
    "$purepw" useradd "$SERVER_USER" -u "$uid" -g "$gid" -d "$work/root/./" \
        -f "$work/pureftpd.passwd" -F "$work/pureftpd.pdb" -m >/dev/null ||
    die "pure-pw could not make the user database"
# pure-pw hashes with a memory-hard function that takes seconds per login on
# a busy machine, a fixed cost of every session that the other servers do
# not have; SHA-512 crypt, as they use, keeps the logins comparable.
hash=$(openssl passwd -6 "$SERVER_PASS")
awk -v FS=: -v OFS=: -v hash="$hash" '{ $2 = hash; print }' "$work/pureftpd.passwd" \
    > "$work/pureftpd.passwd.new"
mv "$work/pureftpd.passwd.new" "$work/pureftpd.passwd"
chmod 600 "$work/pureftpd.passwd"
"$purepw" mkdb "$work/pureftpd.pdb" -f "$work/pureftpd.passwd" >/dev/null ||
    die "pure-pw could not make the user database"

# pure-ftpd has no switch for the TLS versions; OpenSSL's own settings pin
# them, for this server process alone.
write_tls12_only_conf "$work/openssl.cnf"

# launch_pureftpd PORT: the configuration for PORT, and the server started on it.
launch_pureftpd() {
    local port=$1
    # --tls 3: TLS for the login and for every data connection.
    # setsid: a process group of its own, led by the server, for stop-server.sh.
    OPENSSL_CONF=$work/openssl.cnf setsid "$pureftpd" \
        --bind "127.0.0.1,$port" --ipv4only --noanonymous --dontresolve \
        --login "puredb:$work/pureftpd.pdb" --minuid 1 \
        --tls 3 --certfile "$certs/localhost.pem,$certs/localhost.key" \
        --pidfile "$work/pure-ftpd.pid" --altlog "clf:$work/xfer.log" \
        --maxclientsnumber 30 --maxclientsperip 30 \
        --forcepassiveip "$pasv_address" ${pasv_min:+--passiveportrange "$pasv_min:$pasv_max"} \
        </dev/null >"$work/pure-ftpd.out" 2>&1 &
}
start_on_free_port "$work" pure-ftpd "$work/xfer.log" "$work/pure-ftpd.out" launch_pureftpd
