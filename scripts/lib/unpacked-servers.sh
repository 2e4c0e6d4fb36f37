# shellcheck shell=bash
# The FTP servers whose Debian packages conflict with vsftpd's (all of them
# provide and conflict with "ftp-server"): their packages are downloaded and
# unpacked into a folder of their own instead of being installed, where
# tests/servers/start-proftpd.sh and start-pureftpd.sh look for them. Their
# shared libraries are installed as ordinary packages by the caller. Shared
# by scripts/install-deps.sh and bench/run.sh; sourced, not run.
#
# The caller may set apt_updated=yes once it has run apt-get update; a
# failed download runs it (once) and tries again.

# unpack_debs HOME PACKAGE...: the packages' files unpacked into HOME,
# replacing what was there.
unpack_debs() {
    local home=$1 debs deb
    shift
    echo "${0##*/}: unpacking $* into $home"
    debs=$(mktemp -d)
    # apt's download sandbox user must be able to write there.
    chmod 777 "$debs"
    if ! (cd "$debs" && apt-get download -q "$@" >/dev/null); then
        if [ "${apt_updated:-no}" != yes ]; then
            apt-get update -q
            apt_updated=yes
        fi
        (cd "$debs" && apt-get download -q "$@" >/dev/null)
    fi
    rm -rf "$home.new"
    mkdir -p "$home.new"
    for deb in "$debs"/*.deb; do
        dpkg-deb -x "$deb" "$home.new"
    done
    rm -rf "$home" "$debs"
    mv "$home.new" "$home"
}

# ensure_proftpd HOME: proftpd and its mod_tls under HOME.
ensure_proftpd() {
    if [ ! -x "$1/usr/sbin/proftpd" ] || [ ! -r "$1/usr/lib/proftpd/mod_tls.so" ]; then
        unpack_debs "$1" proftpd-core proftpd-mod-crypto
    fi
    "$1/usr/sbin/proftpd" --version >/dev/null
}

# ensure_pureftpd HOME: pure-ftpd and pure-pw under HOME (both in the one
# package; pure-ftpd-common holds only Debian's service wrappers).
ensure_pureftpd() {
    if [ ! -x "$1/usr/sbin/pure-ftpd" ] || [ ! -x "$1/usr/bin/pure-pw" ]; then
        unpack_debs "$1" pure-ftpd
    fi
    "$1/usr/sbin/pure-ftpd" --help >/dev/null 2>&1
}
