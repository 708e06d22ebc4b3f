#!/usr/bin/env bash
# Builds the save-state loader's libFuzzer target with clang (the whole machine, compiled in
# parallel) and runs it for SECONDS (default 15), seeded with a real state of the fuzzer's own
# machine and a few cut copies of it. Findings land in $TORVANE_FUZZ_DIR (default build-fuzz-state).
# Usage: scripts/fuzz-state.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-15}
out=${TORVANE_FUZZ_DIR:-build-fuzz-state}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: state fuzzing skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/findings" "$out/obj"
flags="-std=c++20 -O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -I."
sources="tools/fuzz-state/state_fuzz.cpp $(ls core/*.cpp cpu/*.cpp video/*.cpp disc/*.cpp disc/chd/*.cpp \
  cdrom/*.cpp sound/*.cpp gpu3d/*.cpp)"
rm -f "$out"/obj/*.o
printf '%s\n' $sources | xargs -P "$(nproc)" -I{} sh -c \
  'clang++ '"$flags"' $(pkg-config --cflags liblzma flac) -c "{}" -o "'"$out"'/obj/$(echo "{}" | tr / _).o"'
clang++ -fsanitize=fuzzer,address,undefined "$out"/obj/*.o -o "$out/fuzz-state" \
  $(pkg-config --libs liblzma flac) -lz -lm
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}:detect_leaks=1
if [ ! -e "$out/corpus/seed-state" ]; then
  TORVANE_FUZZ_WRITE_SEED="$out/corpus/seed-state" "$out/fuzz-state"
  head -c 32 "$out/corpus/seed-state" > "$out/corpus/seed-header"
  head -c 4096 "$out/corpus/seed-state" > "$out/corpus/seed-head"
fi
"$out/fuzz-state" -max_total_time="$seconds" -max_len=8388608 -rss_limit_mb=4096 -timeout=30 \
  -artifact_prefix="$out/findings/" -print_final_stats=1 "$out/corpus"
