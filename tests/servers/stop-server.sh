#!/usr/bin/env bash
# Stops a server started by start-vsftpd.sh, start-proftpd.sh or start-pureftpd.sh.
# usage: stop-server.sh WORK
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/strict.sh"
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

[ $# -eq 1 ] || die "usage: $0 WORK"
[ -r "$1/server.env" ] || exit 0
pid=$(sed -n 's/^SERVER_PID=//p' "$1/server.env")
[ -n "$pid" ] && stop_group "$pid"
exit 0
