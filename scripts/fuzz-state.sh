#!/usr/bin/env bash
# Builds the save-state loader's libFuzzer target with clang (the whole machine, compiled in
# parallel) and runs it for SECONDS (default 15), seeded with a real state of the fuzzer's own
# machine and a few cut copies of it. Findings land in $TORVANE_FUZZ_DIR (default build-fuzz-state).
# Usage: scripts/fuzz-state.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_begin state 15 "$@"
fuzz_build fuzz-state tools/fuzz-state/state_fuzz.cpp core/*.cpp cpu/*.cpp video/*.cpp disc/*.cpp \
  disc/chd/*.cpp cdrom/*.cpp sound/*.cpp gpu3d/*.cpp
if [ ! -e "$out/corpus/seed-state" ]; then
  TORVANE_FUZZ_WRITE_SEED="$out/corpus/seed-state" "$out/fuzz-state"
  head -c 32 "$out/corpus/seed-state" > "$out/corpus/seed-header"
  head -c 4096 "$out/corpus/seed-state" > "$out/corpus/seed-head"
fi
fuzz_run fuzz-state 8388608 -rss_limit_mb=4096 -timeout=30
