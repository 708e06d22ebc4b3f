#!/usr/bin/env bash
# Builds the RAINBOW block decoder's libFuzzer target with clang and runs it for SECONDS
# (default 10), seeded with streams from the test encoder. Findings land in $TORVANE_FUZZ_DIR.
# Usage: scripts/fuzz-rainbow.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
out=${TORVANE_FUZZ_DIR:-build-fuzz-rainbow}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: RAINBOW fuzzing skipped"
  exit 0
fi
mkdir -p "$out/corpus" "$out/findings"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
  tools/fuzz-rainbow/rainbow_fuzz.cpp video/rainbow.cpp video/rainbow_yuv.cpp video/rainbow_conceal.cpp \
  -o "$out/fuzz-rainbow"
clang++ -std=c++20 -O1 -I. tools/fuzz-rainbow/rainbow_seeds.cpp tests/support/rainbow_encoder.cpp \
  -o "$out/rainbow-seeds"
"$out/rainbow-seeds" "$out/corpus"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1}:detect_leaks=1
# The decoder prints a line for every transfer it is asked to decode while disabled; keep it quiet.
"$out/fuzz-rainbow" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -artifact_prefix="$out/findings/" -print_final_stats=1 "$out/corpus" >/dev/null
