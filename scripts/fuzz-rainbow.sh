#!/usr/bin/env bash
# Builds the RAINBOW block decoder's libFuzzer target with clang and runs it for SECONDS
# (default 10), seeded with streams from the test encoder. Findings land in $TORVANE_FUZZ_DIR.
# Usage: scripts/fuzz-rainbow.sh [SECONDS]
set -euo pipefail
source "$(dirname "$0")/fuzz-common.sh"
fuzz_begin rainbow 10 "$@"
fuzz_build fuzz-rainbow tools/fuzz-rainbow/rainbow_fuzz.cpp video/rainbow.cpp video/rainbow_yuv.cpp \
  video/rainbow_conceal.cpp video/rainbow_idct.cpp
clang++ -std=c++20 -O1 -I. tools/fuzz-rainbow/rainbow_seeds.cpp tests/support/rainbow_encoder.cpp \
  -o "$out/rainbow-seeds"
"$out/rainbow-seeds" "$out/corpus"
# The decoder prints a line for every transfer it is asked to decode while disabled; keep it quiet.
fuzz_run fuzz-rainbow 65536 >/dev/null
