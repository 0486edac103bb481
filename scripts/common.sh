# Shared by scripts/run and scripts/test: where things are.
KORVANEL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVANEL_CACHE=${KORVANEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvanel}
export KORVANEL_CACHE
# The pinned OpenSSL (scripts/setup checks its source against a size and
# SHA-256) and where its static builds go.
OPENSSL_VERSION=3.5.7
OPENSSL_LINUX=$KORVANEL_CACHE/openssl-$OPENSSL_VERSION-linux-x86_64
OPENSSL_MINGW=$KORVANEL_CACHE/openssl-$OPENSSL_VERSION-mingw64
# The report program's JSON parser: simdjson's single-file source from
# Debian's package, and the CycloneDX validator its tests run.
SIMDJSON_VERSION=3.0.1
SIMDJSON_SRC=$KORVANEL_CACHE/simdjson-$SIMDJSON_VERSION
CBOM_VALIDATOR=$KORVANEL_CACHE/cbom-validator
BUILD=${KORVANEL_BUILD:-$KORVANEL_ROOT/build}
JOBS=$(nproc)

# configure_and_build DIR CMAKE-ARGS...
configure_and_build() {
  local dir=$1; shift
  cmake -S "$KORVANEL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$JOBS" -- --no-print-directory >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; return 1; }
}
