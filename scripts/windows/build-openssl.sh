#!/usr/bin/env bash
# Builds OpenSSL 3's static libraries for Windows x86-64 (mingw-w64) from
# Debian's source package, once: later calls find the installed prefix and
# return at once. Debian ships no OpenSSL for mingw, hence this.
#
#   build-openssl.sh <build-folder>     -> installs into <build-folder>/openssl
source "$(dirname "${BASH_SOURCE[0]}")/../lib/strict.sh"

build_dir=$(realpath -m "${1:?usage: build-openssl.sh <build-folder>}")
prefix="$build_dir/openssl"
stamp="$prefix/.complete"

# no-shared: the .exe must depend on Windows system DLLs only. The rest
# leaves out what neither the program nor its tests use (old and national
# ciphers, engines, the legacy provider, CMS, OCSP, CT, CMP, DSA, PSK...):
# a quarter less to compile, on the longest step of a new machine's tests.
# TLS 1.2 with ECDHE/RSA and AES-GCM/ChaCha20, X.509 verification and the
# assembler routines stay.
options=(no-shared no-tests no-legacy no-engine no-aria no-bf no-camellia no-cast no-des no-idea
         no-md4 no-mdc2 no-rc2 no-rc4 no-rc5 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-srp
         no-cms no-ts no-ocsp no-ct no-cmp no-rfc3779 no-ec2m no-srtp no-sctp no-comp no-gost
         no-dsa no-psk no-ui-console)
# A prefix built with other options is built again.
if [ -f "$stamp" ] && [ "$(tail -n 1 "$stamp")" = "${options[*]}" ]; then
    exit 0
fi

work="$build_dir/openssl-src"
mkdir -p "$work"
cd "$work"

# The security archive's pool keeps the upstream tarball of the current
# version while the Debian-specific files of the package may already be gone,
# so apt-get can fail although what we need has arrived: look for the file.
tarball=$(ls openssl_3.*.orig.tar.gz 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$tarball" ]; then
    apt-get source --download-only openssl >apt-source.log 2>&1 || true
    tarball=$(ls openssl_3.*.orig.tar.gz 2>/dev/null | sort -V | tail -n 1 || true)
fi
if [ -z "$tarball" ]; then
    echo "build-openssl.sh: no OpenSSL 3 source arrived (is the deb-src entry missing?):" >&2
    cat apt-source.log >&2
    exit 1
fi

version=${tarball#openssl_}
version=${version%.orig.tar.gz}
rm -rf "openssl-$version"
tar xzf "$tarball"
cd "openssl-$version"

CC=gcc-posix ./Configure mingw64 "${options[@]}" \
    --cross-compile-prefix=x86_64-w64-mingw32- \
    --prefix="$prefix" --libdir=lib >"$work/configure.log" 2>&1 || {
    cat "$work/configure.log" >&2
    exit 1
}
# The folders compiled into the library are read on the user's machine
# (openssl.cnf, default anchors, modules). Configure would root them in this
# build folder, which on Windows means a folder of whatever drive the program
# runs from; name the usual Windows places, writable only by an administrator.
windows_dir="C:/Program Files/Common Files/SSL"
make -j"$(nproc)" build_libs OPENSSLDIR="$windows_dir" \
    ENGINESDIR="$windows_dir/engines-3" MODULESDIR="$windows_dir/ossl-modules" >"$work/make.log" 2>&1 || {
    tail -n 40 "$work/make.log" >&2
    exit 1
}
rm -rf "$prefix"
make install_dev >"$work/install.log" 2>&1
printf '%s\n%s\n' "$version" "${options[*]}" >"$stamp"
