#!/usr/bin/env bash
# Host instructions per emulated cycle of the CPU-bound workloads, counted by cachegrind without its
# cache simulation: each workload runs for two lengths and the difference of the two instruction
# counts is divided by the difference of their emulated cycles, so start-up and shut-down cancel out.
# Unlike wall-clock time this figure does not move with the machine's load.
#
#   scripts/cpu-instructions.sh [BUILD_DIR]   (default build-release; built there when missing)
# TORVANE_COUNT_FRAMES="SHORT LONG" sets the two run lengths (default "20 80").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
read -r short long <<<"${TORVANE_COUNT_FRAMES:-20 80}"
command -v valgrind >/dev/null || { echo "cpu-instructions: valgrind is not installed" >&2; exit 1; }
if [ ! -x "$build/bin/torvane-headless" ] || [ ! -x "$build/bin/torvane-workloads" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_SANITIZE=OFF \
    -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON >/dev/null
  cmake --build "$build" -j 8 >/dev/null
fi
workloads="$build/workloads"
mkdir -p "$workloads"
"$build/bin/torvane-workloads" "$workloads" cpu-loop cpu-loop-nocache

# Prints "INSTRUCTIONS CYCLES" for one run of FRAMES frames.
count() {
  local name=$1 frames=$2 out log
  log=$(mktemp)
  out=$(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null --log-file="$log" \
    "$build/bin/torvane-headless" --bios "$workloads/$name.bin" --frames "$frames")
  local refs cycles
  refs=$(sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$log" | tr -d ,)
  rm -f "$log"
  cycles=$(sed -n 's/.* cycles=\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$refs" ] && [ -n "$cycles" ] || { echo "cpu-instructions: $name: no count" >&2; exit 1; }
  echo "$refs $cycles"
}

echo "host instructions per emulated cycle (cachegrind, $short and $long frames)"
for name in cpu-loop cpu-loop-nocache; do
  read -r i1 c1 <<<"$(count "$name" "$short")"
  read -r i2 c2 <<<"$(count "$name" "$long")"
  awk -v n="$name" -v di=$((i2 - i1)) -v dc=$((c2 - c1)) 'BEGIN { printf "%-18s %8.3f\n", n, di / dc }'
done
