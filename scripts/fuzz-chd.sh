#!/usr/bin/env bash
# Builds the CHD library's libFuzzer target with clang and runs it for SECONDS (default 20),
# seeded with the committed CHD fixtures. Findings land in $TORVANE_FUZZ_DIR (build-fuzz-chd).
# Usage: scripts/fuzz-chd.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_begin chd 20 "$@"
fuzz_build fuzz-chd tools/fuzz-chd/chd_fuzz.cpp disc/chd/*.cpp disc/*.cpp core/memfile.cpp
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
fuzz_run fuzz-chd 131072
