#!/usr/bin/env bash
# Installs what building, running and testing subir-respaldo needs on
# Debian 12, as root. Quick when everything is there already.
#
# proftpd and pure-ftpd cannot be installed beside vsftpd (the Debian
# packages conflict), so their packages are downloaded and unpacked into
# .cache/proftpd and .cache/pure-ftpd of this repository, where
# tests/servers/ looks for them (scripts/lib/unpacked-servers.sh).
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/packages.sh"
source "$(dirname "${BASH_SOURCE[0]}")/lib/unpacked-servers.sh"

repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
proftpd_home=${PROFTPD_HOME:-$repo_dir/.cache/proftpd}
pureftpd_home=${PUREFTPD_HOME:-$repo_dir/.cache/pure-ftpd}

if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: run it as root (it uses apt-get)" >&2
    exit 1
fi

install_packages build tests peers server_libs
ensure_proftpd "$proftpd_home"
ensure_pureftpd "$pureftpd_home"
