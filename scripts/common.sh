# Shared by scripts/run and scripts/test: where things are.
KORVANEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVANEL_CACHE=${KORVANEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanel}
export KORVANEL_CACHE
OPENSSL_LINUX=$KORVANEL_CACHE/openssl-3.5.7-linux-x86_64
OPENSSL_MINGW=$KORVANEL_CACHE/openssl-3.5.7-mingw64
BUILD=${KORVANEL_BUILD:-$KORVANEL_ROOT/build}
JOBS=$(nproc)

# configure_and_build DIR CMAKE-ARGS...
configure_and_build() {
  local dir=$1; shift
  cmake -S "$KORVANEL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS" -- --no-print-directory >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; return 1; }
}
