#!/usr/bin/env bash
# Host instructions per emulated cycle of the CPU-bound workloads, counted by cachegrind without its
# cache simulation: each workload runs for two lengths and the difference of the two instruction
# counts is divided by the difference of their emulated cycles, so start-up and shut-down cancel out.
# Unlike wall-clock time this figure does not move with the machine's load. It is given for the whole
# program and for the CPU alone: the interpreter (functions named v810_*) and the memory handlers it
# calls (bus_read*, bus_write*), which the devices' own work does not change.
#
#   scripts/cpu-instructions.sh [BUILD_DIR]   (default build-release: configured when new, then built;
#                                              a directory without build.ninja is used as it stands)
# TORVANE_COUNT_FRAMES="SHORT LONG" sets the two run lengths (default "20 80").
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-release}
read -r short long <<<"${TORVANE_COUNT_FRAMES:-20 80}"
command -v valgrind >/dev/null || { echo "cpu-instructions: valgrind is not installed" >&2; exit 1; }
if [ -f "$build/build.ninja" ] || [ ! -x "$build/bin/torvane-headless" ]; then
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_SANITIZE=OFF \
      -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON >/dev/null
  fi
  cmake --build "$build" -j 8 --target torvane-headless torvane-workloads >/dev/null
fi
workloads=$(mktemp -d)
trap 'rm -rf "$workloads"' EXIT
"$build/bin/torvane-workloads" "$workloads" cpu-loop cpu-loop-nocache

# Prints "ALL CPU CYCLES" for one run of FRAMES frames: instructions of the whole program and of the
# CPU's functions, and the emulated cycles.
count() {
  local name=$1 frames=$2 out
  out=$(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file="$workloads/cg.out" \
    --log-file=/dev/null "$build/bin/torvane-headless" --bios "$workloads/$name.bin" --frames "$frames" \
    2>"$workloads/stderr")
  local cycles
  cycles=$(sed -n 's/.* cycles=\([0-9]*\).*/\1/p' <<<"$out")
  if [ -z "$cycles" ]; then
    cat "$workloads/stderr" >&2
    echo "cpu-instructions: $name: no cycle count" >&2
    exit 1
  fi
  awk -v cycles="$cycles" '
    /^fn=/ { cpu = ($0 ~ /v810_|bus_read|bus_write/) }
    /^[0-9]/ { all += $2; if (cpu) part += $2 }
    END { printf "%d %d %d\n", all, part, cycles }' "$workloads/cg.out"
}

echo "host instructions per emulated cycle (cachegrind, $short and $long frames)"
printf '%-18s %10s %10s\n' workload all cpu
for name in cpu-loop cpu-loop-nocache; do
  read -r a1 p1 c1 <<<"$(count "$name" "$short")"
  read -r a2 p2 c2 <<<"$(count "$name" "$long")"
  awk -v n="$name" -v da=$((a2 - a1)) -v dp=$((p2 - p1)) -v dc=$((c2 - c1)) \
    'BEGIN { printf "%-18s %10.3f %10.3f\n", n, da / dc, dp / dc }'
done
