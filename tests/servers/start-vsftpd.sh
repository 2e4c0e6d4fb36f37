#!/usr/bin/env bash
# Starts vsftpd on 127.0.0.1 for tests: explicit TLS required for login and
# data, TLS 1.2 only, data connections must resume the control connection's
# TLS session. Installs nothing; needs root.
#
# usage: start-vsftpd.sh WORK CERTDIR
#   WORK     folder for the server (created): login directory WORK/root with
#            the writable folder ftpbrax, config, logs, server.env
#   CERTDIR  holds localhost.pem and localhost.key
# environment:
#   FTP_RATE_LIMIT  bytes per second per transfer (0 or unset: no limit)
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
vsftpd=$(command -v vsftpd || echo /usr/sbin/vsftpd)
[ -x "$vsftpd" ] || die "vsftpd is not installed (scripts/install-deps.sh installs it)"
require_certs "$certs"

ensure_test_user
prepare_work "$work"
mkdir -p "$work/empty"
chmod 755 "$work/empty"

# This vsftpd has no switch for TLS 1.1/1.2, only ssl_tlsv1 (1.0); OpenSSL's
# own settings pin the versions instead, for this server process alone.
write_tls12_only_conf "$work/openssl.cnf"

# launch_vsftpd PORT: the configuration for PORT, and the server started on it.
launch_vsftpd() {
    local port=$1
    cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$work/root
pam_service_name=$PAM_SERVICE
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
port_enable=NO
pasv_enable=YES
pasv_address=$pasv_address
${pasv_min:+pasv_min_port=$pasv_min}
${pasv_max:+pasv_max_port=$pasv_max}
ssl_enable=YES
allow_anon_ssl=NO
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
strict_ssl_read_eof=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=NO
ssl_ciphers=HIGH
rsa_cert_file=$certs/localhost.pem
rsa_private_key_file=$certs/localhost.key
local_max_rate=$rate
log_ftp_protocol=YES
xferlog_enable=YES
xferlog_std_format=NO
vsftpd_log_file=$work/vsftpd.log
CONF
    # setsid: a process group of its own, led by the server, for stop-server.sh.
    OPENSSL_CONF=$work/openssl.cnf setsid "$vsftpd" "$work/vsftpd.conf" \
        </dev/null >"$work/vsftpd.out" 2>&1 &
}
start_on_free_port "$work" vsftpd "$work/vsftpd.log" "$work/vsftpd.out" launch_vsftpd
