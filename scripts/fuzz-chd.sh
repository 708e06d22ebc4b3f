#!/usr/bin/env bash
# Builds the CHD library's libFuzzer target with clang and runs it for SECONDS (default 20),
# seeded with the committed CHD fixtures. Findings land in $TORVANE_FUZZ_DIR (build-fuzz).
# Usage: scripts/fuzz-chd.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=${TORVANE_FUZZ_DIR:-build-fuzz}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: CHD fuzzing skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/findings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
  tools/fuzz-chd/chd_fuzz.cpp disc/chd/*.cpp disc/*.cpp core/memfile.cpp -o "$out/fuzz-chd" $(pkg-config --cflags --libs liblzma flac) -lz
cp -n tests/disc/fixtures/*.chd "$out/corpus/" 2>/dev/null || true
# Small seeds, one per codec, so that mutations reach every decoder quickly.
if command -v chdman >/dev/null 2>&1 && [ ! -e "$out/corpus/seed-none.chd" ]; then
  seeds=$(mktemp -d)
  head -c $((2352 * 12)) < <(seq 1 100000) > "$seeds/t.bin"
  printf 'FILE "t.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' > "$seeds/d.cue"
  printf 'FILE "t.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' > "$seeds/a.cue"
  for codec in cdlz cdzl cdfl zlib lzma none; do
    chdman createcd -f -c $codec -hs 4896 -i "$seeds/d.cue" -o "$out/corpus/seed-$codec.chd" >/dev/null 2>&1 || true
  done
  chdman createcd -f -c cdfl -hs 4896 -i "$seeds/a.cue" -o "$out/corpus/seed-audio-cdfl.chd" >/dev/null 2>&1 || true
  rm -rf "$seeds"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}:detect_leaks=1
"$out/fuzz-chd" -max_total_time="$seconds" -max_len=131072 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$out/findings/" -print_final_stats=1 "$out/corpus"
