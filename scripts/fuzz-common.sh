# Shared by the scripts/fuzz-*.sh scripts (sourced, not run): the output folder, the clang check,
# the compile flags, a parallel build of many sources, and the bounded libFuzzer run.

# fuzz_begin NAME DEFAULT_SECONDS [SECONDS]: sets $seconds and $out ($TORVANE_FUZZ_DIR, else
# build-fuzz-NAME) and makes its folders; without clang++ the calling script stops with success.
fuzz_begin() {
  cd "$(dirname "${BASH_SOURCE[0]}")/.."
  seconds=${3:-$2}
  out=${TORVANE_FUZZ_DIR:-build-fuzz-$1}
  if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not found: $1 fuzzing skipped"
    exit 0
  fi
  mkdir -p "$out/corpus" "$out/findings" "$out/obj"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}:detect_leaks=1
}

FUZZ_FLAGS="-std=c++20 -O1 -g -fno-sanitize-recover=all -I."

# fuzz_build BINARY SOURCE...: compiles the sources in parallel and links them with libFuzzer.
fuzz_build() {
  local binary=$1
  shift
  rm -f "$out"/obj/*.o
  printf '%s\n' "$@" | xargs -P "$(nproc)" -I{} sh -c \
    'clang++ '"$FUZZ_FLAGS"' -fsanitize=fuzzer-no-link,address,undefined $(pkg-config --cflags liblzma flac) -c "{}" -o "'"$out"'/obj/$(echo "{}" | tr / _).o"'
  clang++ -fsanitize=fuzzer,address,undefined "$out"/obj/*.o -o "$out/$binary" \
    $(pkg-config --libs liblzma flac) -lz -lm
}

# fuzz_run BINARY MAX_LEN [LIBFUZZER OPTION...]: runs for $seconds over the corpus.
fuzz_run() {
  local binary=$1 max_len=$2
  shift 2
  "$out/$binary" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$out/findings/" -print_final_stats=1 "$@" "$out/corpus"
}
