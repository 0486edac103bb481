# Shared by scripts/run, scripts/test and scripts/fuzz: where things are.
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
# cdxgen's cdx-validate and the check of the complaints it may make.
CDXGEN_CHECK=$KORVANEL_CACHE/cdxgen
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

# The libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and their seed programs, in $BUILD/fuzz/fuzz.
FUZZ_BUILD=$BUILD/fuzz
build_fuzz() {
  CC=clang CXX=clang++ cmake -S "$KORVANEL_ROOT" -B "$FUZZ_BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKORVANEL_WERROR=ON -DKORVANEL_OPENSSL_ROOT="$OPENSSL_LINUX" -DKORVANEL_FUZZ=ON >/dev/null
  cmake --build "$FUZZ_BUILD" -j"$JOBS" --target fuzz >"$FUZZ_BUILD.build.log" 2>&1 ||
    { cat "$FUZZ_BUILD.build.log" >&2; return 1; }
}

# fuzz_seed NAME DIR: writes the target's seed inputs (its NAME_corpus
# program, where it has one) into DIR.
fuzz_seed() {
  mkdir -p "$2"
  if [ -x "$FUZZ_BUILD/fuzz/$1_corpus" ]; then "$FUZZ_BUILD/fuzz/$1_corpus" "$2"; fi
}

# fuzz_replay NAME: runs the target once over each input kept in
# fuzz/regressions/NAME/ (what earlier campaigns found); fails with the
# target's report when one still fails.
fuzz_replay() {
  local dir=$KORVANEL_ROOT/fuzz/regressions/$1 log=$FUZZ_BUILD/$1.replay.log
  local files=("$dir"/*)
  [ -e "${files[0]}" ] || return 0
  if ! "$FUZZ_BUILD/fuzz/$1_fuzz" -runs=1 -timeout=30 -rss_limit_mb=2560 "${files[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "$1: a kept input in fuzz/regressions/$1 fails again" >&2
    return 1
  fi
  echo "$1: ${#files[@]} kept inputs replayed"
}
