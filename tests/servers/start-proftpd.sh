#!/usr/bin/env bash
# Starts proftpd with mod_tls on 127.0.0.1 for tests: TLS required on the
# control and the data connections, TLS 1.2 only, and mod_tls's default
# that data connections resume the control connection's TLS session.
# Installs nothing: proftpd comes unpacked from Debian's packages by
# scripts/install-deps.sh (into .cache/proftpd, or $PROFTPD_HOME). Needs root.
#
# usage: start-proftpd.sh WORK CERTDIR
#   WORK     folder for the server (created): login directory WORK/root
#            (the session's "/") with the writable folder ftpbrax, config,
#            logs (commands.log holds one command name per line), server.env
#   CERTDIR  holds localhost.pem and localhost.key
# environment:
#   FTP_RATE_LIMIT  bytes per second per upload (0 or unset: no limit)
#   FTP_PASV_ADDRESS  the address named in PASV replies (default 127.0.0.1;
#                     the benchmark's line relay stands on 127.0.0.2)
#   FTP_PASV_PORTS    the passive ports, MIN-MAX (default: the server's choice)
# Prints SERVER_* lines (also in WORK/server.env); stop with stop-server.sh WORK.
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 2 ] || die "usage: $0 WORK CERTDIR"
work=$(realpath -m "$1")
certs=$(realpath "$2")
rate=${FTP_RATE_LIMIT:-0}
read_passive_settings
home=${PROFTPD_HOME:-$repo_dir/.cache/proftpd}
proftpd=$home/usr/sbin/proftpd
modules=$home/usr/lib/proftpd
[ -x "$proftpd" ] && [ -r "$modules/mod_tls.so" ] ||
    die "no proftpd with mod_tls under $home (scripts/install-deps.sh unpacks it there)"
require_certs "$certs"

ensure_test_user
prepare_work "$work"
uid=$(id -u "$SERVER_USER")
gid=$(id -g "$SERVER_USER")
# Its own password file, so the login does not depend on PAM or the shell.
hash=$(openssl passwd -6 "$SERVER_PASS")
echo "$SERVER_USER:$hash:$uid:$gid::$work/root:/bin/false" > "$work/ftpd.passwd"
echo "$(id -gn "$SERVER_USER"):x:$gid:" > "$work/ftpd.group"
chmod 600 "$work/ftpd.passwd"

rate_line=
if [ "$rate" -gt 0 ]; then
    # TransferRate counts in KB/s (1 KB = 1024 bytes).
    rate_line="TransferRate STOR $(( (rate + 1023) / 1024 )).0"
fi

# launch_proftpd PORT: the configuration for PORT, and the server started on it.
launch_proftpd() {
    local port=$1
    rm -f "$work/proftpd.pid"
    cat > "$work/proftpd.conf" <<CONF
ServerName "subir-respaldo test"
ServerType standalone
DefaultServer on
Port $port
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
UseReverseDNS off
WtmpLog off
ControlsEngine off
User nobody
Group nogroup
Umask 022
AllowOverwrite on
MaxInstances 30
TimeoutIdle 120
PidFile $work/proftpd.pid
ScoreboardFile $work/proftpd.scoreboard
DelayTable $work/proftpd.delay
SystemLog $work/proftpd.log
TransferLog $work/xfer.log
LogFormat commands "%m"
ExtendedLog $work/commands.log ALL commands
ModulePath $modules
LoadModule mod_tls.c
AuthOrder mod_auth_file.c
AuthUserFile $work/ftpd.passwd
AuthGroupFile $work/ftpd.group
RequireValidShell off
DefaultRoot ~
$rate_line
MasqueradeAddress $pasv_address
${pasv_min:+PassivePorts $pasv_min $pasv_max}
TLSEngine on
TLSRequired on
TLSProtocol TLSv1.2
TLSRSACertificateFile $certs/localhost.pem
TLSRSACertificateKeyFile $certs/localhost.key
TLSVerifyClient off
TLSLog $work/tls.log
CONF
    # setsid: a process group of its own, led by the server, for stop-server.sh.
    setsid "$proftpd" --nodaemon -c "$work/proftpd.conf" \
        </dev/null >"$work/proftpd.out" 2>&1 &
}
start_on_free_port "$work" proftpd "$work/commands.log" "$work/proftpd.out" launch_proftpd
