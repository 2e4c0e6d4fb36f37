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
if [ -f "$stamp" ]; then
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

# no-shared: the .exe must depend on Windows system DLLs only.
CC=gcc-posix ./Configure mingw64 no-shared no-tests \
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
make install_dev >"$work/install.log" 2>&1
echo "$version" >"$stamp"
