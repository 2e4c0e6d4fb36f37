#!/usr/bin/env bash
# Installs what building, running and testing subir-respaldo needs on
# Debian 12, as root. Quick when everything is there already.
#
# proftpd and pure-ftpd cannot be installed beside vsftpd (the Debian
# packages conflict), so their packages are downloaded and unpacked into
# .cache/proftpd and .cache/pure-ftpd of this repository, where
# tests/servers/ looks for them (scripts/lib/unpacked-servers.sh).
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/unpacked-servers.sh"

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
proftpd_home=${PROFTPD_HOME:-$repo_dir/.cache/proftpd}
pureftpd_home=${PUREFTPD_HOME:-$repo_dir/.cache/pure-ftpd}
export DEBIAN_FRONTEND=noninteractive

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run it as root (it uses apt-get)" >&2
    exit 1
fi

packages=(
    # build
    build-essential g++ cmake ninja-build pkg-config
    libssl-dev openssl libasio-dev libgtest-dev libgmock-dev googletest
    # the sanitizer build and the fuzz targets (clang's libFuzzer runtime)
    clang libclang-rt-14-dev
    # test peers and the tools the test scripts use
    vsftpd curl lftp procps iproute2 util-linux passwd python3 ca-certificates
    # the shared libraries of the unpacked proftpd, its mod_tls and pure-ftpd
    libacl1 libcap2 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11
    libmemcachedutil2 libncursesw6 libpam0g libpam-modules libpcre2-8-0
    libpcre2-posix3 libsodium23 libssl3 libtinfo6 zlib1g
)

apt_updated=no
apt_update() {
    if [ "$apt_updated" = no ]; then
        apt-get update -q
        apt_updated=yes
    fi
}

# dpkg-query exits non-zero when any listed package is unknown or absent;
# what it printed for the others is still right.
listing=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
installed=" $(awk '$NF == "installed" && $(NF-1) == "ok" { printf "%s ", $1 }' <<<"$listing")"
missing=()
for package in "${packages[@]}"; do
    [[ "$installed" == *" $package "* ]] || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "install-deps.sh: installing ${missing[*]}"
    apt_update
    # Where an init system runs, vsftpd's package would start its own
    # service on port 21; the tests never use it, so keep it from starting.
    policy=/usr/sbin/policy-rc.d
    made_policy=no
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"
        chmod +x "$policy"
        made_policy=yes
    fi
    install_status=0
    apt-get install -y -q --no-install-recommends "${missing[@]}" || install_status=$?
    if [ "$made_policy" = yes ]; then rm -f "$policy"; fi
    [ "$install_status" -eq 0 ] || exit "$install_status"
fi

ensure_proftpd "$proftpd_home"
ensure_pureftpd "$pureftpd_home"
