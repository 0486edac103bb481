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
# The inventory store's SQLite: Debian's library on Linux; for the Windows
# build the amalgamation made from Debian's source package of that version.
SQLITE_VERSION=3.40.1
SQLITE_SRC=$KORVANEL_CACHE/sqlite-$SQLITE_VERSION
CBOM_VALIDATOR=$KORVANEL_CACHE/cbom-validator
BUILD=${KORVANEL_BUILD:-$KORVANEL_ROOT/build}
# Parallel jobs of every build, OpenSSL's included (KORVANEL_JOBS overrides).
JOBS=${KORVANEL_JOBS:-$(nproc)}

# configure_and_build DIR CMAKE-ARGS... [-- TARGET...]: every target unless
# some are named.
configure_and_build() {
  local dir=$1; shift
  local args=() targets=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
  if [ $# -gt 0 ]; then shift; targets=(--target "$@"); fi
  cmake -S "$KORVANEL_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${args[@]}" >/dev/null
  cmake --build "$dir" -j"$JOBS" "${targets[@]}" -- --no-print-directory >"$dir.build.log" 2>&1 ||
    { cat "$dir.build.log" >&2; return 1; }
}
