#!/usr/bin/env bash
# Installs what the Windows leg needs on Debian 12 (run as root): the
# mingw-w64 cross compiler with posix threads, Wine to run the result, zip
# and unzip for the package, and a deb-src entry so that OpenSSL's source can
# be fetched.
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"

need=""
for pkg in g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 \
           dpkg-dev cmake ninja-build make perl libasio-dev googletest vsftpd openssl zip unzip; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
        need="$need $pkg"
done

sources=/etc/apt/sources.list.d/subir-respaldo-src.sources
fresh_sources=no
if [ ! -f "$sources" ]; then
    cat > "$sources" <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fresh_sources=yes
fi

if [ -n "$need" ] || [ "$fresh_sources" = yes ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
fi
if [ -n "$need" ]; then
    # shellcheck disable=SC2086
    apt-get install -y -q --no-install-recommends $need
fi

# The posix-thread flavour is what std::thread and Asio's mingw code expect.
x86_64-w64-mingw32-g++-posix --version >/dev/null
