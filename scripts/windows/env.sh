# Sourced by the Windows scripts: where the cross build lives and how Wine
# runs its programs (own prefix inside the build folder, no debug chatter,
# no prompts to install Mono or Gecko, which a console program never needs).
repo_dir=$(cd "$(dirname "$0")/../.." && pwd)
SUBIR_WIN_BUILD=${SUBIR_WIN_BUILD:-$repo_dir/build-win}
export SUBIR_WIN_BUILD
export WINEPREFIX="$SUBIR_WIN_BUILD/wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
