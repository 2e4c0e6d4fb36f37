# Sourced by the Windows scripts: where the cross build lives and how Wine
# runs its programs (own prefix inside the build folder, no debug chatter,
# no prompts to install Mono or Gecko, which a console program never needs).
repo_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SUBIR_WIN_BUILD=${SUBIR_WIN_BUILD:-$repo_dir/build-win}
export SUBIR_WIN_BUILD
export WINEPREFIX="$SUBIR_WIN_BUILD/wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# start_wine: a wineserver that stays up, with Wine's own services started
# once. Without it every program pays several seconds of start-up, more than
# gtest's five-second discovery time-out on a busy machine.
# stop_wine: ends that server and the services of this prefix.
start_wine() {
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "== Wine prefix (made once)"
        wine wineboot --init >/dev/null 2>&1 || true
    fi
    wineserver -p 2>/dev/null || true  # one may already be up
    wine cmd /c exit >/dev/null 2>&1 || true
}
stop_wine() {
    wineserver -k 2>/dev/null || true
}
