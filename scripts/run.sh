#!/usr/bin/env bash
# The main job, from a fresh Debian 12 machine, as root: installs what is
# needed, builds subir-respaldo (Release, in ./build-release) and runs it.
#
# With settings (SUBIR_RESPALDO_CONF, a subir-respaldo.conf beside the
# binary, or FTP_HOST/FTP_PASS in the environment) it runs the real job.
# Without any, it shows a whole run against a throwaway vsftpd on loopback
# (TLS 1.2, session reuse required) with a sample backup folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/strict.sh"
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$repo_dir/build-release
cd "$repo_dir"

scripts/install-deps.sh
# The release preset of CMakePresets.json: the program alone, in build-release/.
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
binary=$build_dir/src/subir-respaldo
[ -x "$binary" ] || { echo "run.sh: the build made no $binary" >&2; exit 1; }

if [ -n "${SUBIR_RESPALDO_CONF:-}" ] || [ -e "$(dirname "$binary")/subir-respaldo.conf" ] ||
   [ -n "${FTP_HOST:-}" ] || [ -n "${FTP_PASS:-}" ]; then
    exec "$binary"
fi

demo=$(mktemp -d /tmp/subir-respaldo-demo.XXXXXX)
# The server's login user must be able to reach its folder inside.
chmod 755 "$demo"
cleanup() {
    "$repo_dir/tests/servers/stop-server.sh" "$demo/server"
    rm -rf "$demo"
}
trap cleanup EXIT

echo "run.sh: no settings given; a demonstration against a throwaway FTPS server on loopback"
tests/support/make_certs.sh "$demo/certs"
tests/servers/start-vsftpd.sh "$demo/server" "$demo/certs" >/dev/null
# shellcheck disable=SC1091
source "$demo/server/server.env"
scripts/make-sample-backup.sh "$demo/Respaldo/Actual"

cat > "$demo/subir-respaldo.conf" <<CONF
# Throwaway settings of the demonstration.
FTP_HOST = localhost
FTP_PORT = $SERVER_PORT
FTP_USER = $SERVER_USER
FTP_PASS = $SERVER_PASS
LOCAL_FOLDER = $demo/Respaldo/Actual
REMOTE_FOLDER = /ftpbrax
AUTO_DELETE = true
CA_FILE = $demo/certs/ca.pem
CONF

# list_files DIR: the files below DIR, one an indented line.
list_files() {
    local listing
    listing=$(cd "$1" && find . -type f -printf '  %P (%s bytes)\n' | sort)
    echo "${listing:-  (none)}"
}

echo "run.sh: local folder before the run:"
list_files "$demo/Respaldo/Actual"
status=0
SUBIR_RESPALDO_CONF=$demo/subir-respaldo.conf "$binary" || status=$?
echo "run.sh: exit status $status"
echo "run.sh: what landed on the server (folder ftpbrax):"
list_files "$SERVER_ROOT/ftpbrax"
echo "run.sh: files left in the local folder:"
list_files "$demo/Respaldo/Actual"
exit "$status"
