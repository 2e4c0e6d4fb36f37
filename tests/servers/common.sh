# shellcheck shell=bash
# Shared by the start scripts of the loopback FTPS servers: the test login,
# the work folder layout, port choice and readiness checks. Sourced, not run.
#
# Every server gets a work folder WORK holding:
#   root/          the login directory, with the writable folder root/ftpbrax
#   server.env     SERVER_* lines a test sources (port, pid, user, password, ...)
#   *.log          the server's own logs, for a look after a failure
# The server runs in a process group of its own, so stop-server.sh can end
# it together with the session processes it forked.

SERVER_USER=subirtest
# A fixed test password: several servers may run at once with the one
# system user, so it cannot change from one start to the next.
SERVER_PASS='Prueba-2026-respaldo'
PAM_SERVICE=subir-respaldo-test

servers_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "$servers_dir/../.." && pwd)

die() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# The login user is a system user (vsftpd logs in through PAM); proftpd maps
# its own password file onto the same uid so files land with one owner.
ensure_test_user() {
    [ "$(id -u)" -eq 0 ] || die "must run as root (it starts servers that switch users)"
    (
        flock 9
        if ! id "$SERVER_USER" >/dev/null 2>&1; then
            # vsftpd enters the home directory before local_root, so it
            # must exist; "/" is one that nothing writes into.
            useradd --system --no-create-home --home-dir / \
                --shell /usr/sbin/nologin "$SERVER_USER" ||
                die "cannot create the system user $SERVER_USER"
        fi
        # The password is (re)set unless the stored SHA-512 hash already
        # matches it, so a user left with another password is mended.
        local stored salt
        stored=$(getent shadow "$SERVER_USER" | cut -d: -f2)
        salt=$(echo "$stored" | cut -d'$' -f3)
        if [[ "$stored" != '$6$'* ]] ||
           [ "$(openssl passwd -6 -salt "$salt" "$SERVER_PASS")" != "$stored" ]; then
            echo "$SERVER_USER:$(openssl passwd -6 "$SERVER_PASS")" | chpasswd -e ||
                die "cannot set the password of $SERVER_USER"
        fi
        # A PAM service of our own: Debian's vsftpd service also demands a
        # login shell from /etc/shells, which a system user should not have.
        local pam_text='auth required pam_unix.so
account required pam_unix.so
session required pam_permit.so'
        if [ "$(cat "/etc/pam.d/$PAM_SERVICE" 2>/dev/null || true)" != "$pam_text" ]; then
            printf '%s\n' "$pam_text" > "/etc/pam.d/$PAM_SERVICE"
        fi
    ) 9>/tmp/.subir-respaldo-test-user.lock
}

# The passive settings every start script takes from the environment:
# pasv_address (FTP_PASV_ADDRESS, 127.0.0.1 by default) and, when
# FTP_PASV_PORTS is MIN-MAX, pasv_min and pasv_max (empty otherwise).
read_passive_settings() {
    pasv_address=${FTP_PASV_ADDRESS:-127.0.0.1}
    pasv_min=''
    pasv_max=''
    if [ -n "${FTP_PASV_PORTS:-}" ]; then
        [[ "$FTP_PASV_PORTS" =~ ^([0-9]+)-([0-9]+)$ ]] ||
            die "FTP_PASV_PORTS must read MIN-MAX, not $FTP_PASV_PORTS"
        pasv_min=${BASH_REMATCH[1]}
        pasv_max=${BASH_REMATCH[2]}
        [ "$pasv_min" -ge 1024 ] && [ "$pasv_max" -le 65535 ] && [ "$pasv_min" -le "$pasv_max" ] ||
            die "FTP_PASV_PORTS out of range: $FTP_PASV_PORTS"
    fi
}

# require_certs CERTDIR: the server certificate and key every server uses.
require_certs() {
    [ -r "$1/localhost.pem" ] && [ -r "$1/localhost.key" ] ||
        die "no localhost.pem/localhost.key in $1"
}

# prepare_work WORK: the work folder with its login directory. The parents
# must be traversable by the login user, which mktemp's 0700 is not.
prepare_work() {
    local work=$1
    mkdir -p "$work/root/ftpbrax" || die "cannot create $work"
    chmod 755 "$work" "$work/root"
    chown "$SERVER_USER:" "$work/root/ftpbrax"
    chmod 755 "$work/root/ftpbrax"
    local dir=$work
    while dir=$(dirname "$dir") && [ "$dir" != / ]; do
        if [ $((0$(stat -c %a "$dir") & 1)) -eq 0 ]; then
            die "the login user cannot enter $dir: pick a work folder under a world-searchable path"
        fi
    done
}

# A candidate control port below the kernel's ephemeral range (so that it
# never meets a passive data port, which the kernel picks from that range),
# not listening right now. The server may still lose the race for it; the
# callers start it again on another port then.
candidate_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 12000))
        if [ -z "$(ss -Hltn "sport = :$port" 2>/dev/null)" ]; then
            echo "$port"
            return 0
        fi
    done
    die "no free port found"
}

# wait_listening PID PORT: true once PID listens on PORT; false as soon as
# PID has gone or after about ten seconds.
wait_listening() {
    local pid=$1 port=$2
    for _ in $(seq 1 200); do
        kill -0 "$pid" 2>/dev/null || return 1
        if ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid,"; then
            return 0
        fi
        sleep 0.05
    done
    return 1
}

# start_on_free_port WORK KIND LOG OUTPUT LAUNCH: calls the function
# LAUNCH PORT, which writes the server's configuration for PORT and starts it
# in the background (in a process group of its own, its output to OUTPUT),
# on one candidate port after another until the server listens, five tries
# at most; then writes WORK's server.env, LOG being the server's log.
start_on_free_port() {
    local work=$1 kind=$2 log=$3 output=$4 launch=$5 port pid
    for _ in 1 2 3 4 5; do
        port=$(candidate_port)
        "$launch" "$port"
        pid=$!
        if wait_listening "$pid" "$port"; then
            write_env "$work" "$kind" "$port" "$pid" "$log"
            return 0
        fi
        stop_group "$pid"
        wait "$pid" 2>/dev/null || true
    done
    cat "$output" >&2 || true
    die "$kind did not start (see $output)"
}

# stop_group PID: ends the process group led by PID (the server and the
# sessions it forked), politely first.
stop_group() {
    local pid=$1
    kill -TERM -- "-$pid" 2>/dev/null || return 0
    for _ in $(seq 1 100); do
        kill -0 -- "-$pid" 2>/dev/null || return 0
        sleep 0.05
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
}

# write_tls12_only_conf FILE: OpenSSL settings that allow TLS 1.2 alone, for
# a server without a switch of its own for the versions (OPENSSL_CONF=FILE).
write_tls12_only_conf() {
    cat > "$1" <<CNF
openssl_conf = default_conf
[default_conf]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
MinProtocol = TLSv1.2
MaxProtocol = TLSv1.2
CipherString = DEFAULT@SECLEVEL=2
CNF
}

# write_env WORK KIND PORT PID LOG: the SERVER_* lines for the tests, to
# server.env and to the standard output.
write_env() {
    local work=$1
    {
        echo "SERVER_KIND=$2"
        echo "SERVER_PORT=$3"
        echo "SERVER_PID=$4"
        echo "SERVER_USER=$SERVER_USER"
        echo "SERVER_PASS=$SERVER_PASS"
        echo "SERVER_ROOT=$work/root"
        echo "SERVER_LOG=$5"
    } > "$work/server.env"
    cat "$work/server.env"
}
