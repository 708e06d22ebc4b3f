#!/usr/bin/env bash
# Builds the Release configuration, writes the benchmark workloads, runs each through torvane-headless
# and prints its speed as frames per second and as a multiple of real time; then runs the CPU benchmark of bench/
# and counts host instructions per emulated cycle of the CPU-bound workloads (scripts/cpu-instructions.sh).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
build=build-release
frames=${TORVANE_BENCH_FRAMES:-600}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_SANITIZE=OFF \
  -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON >/dev/null
if ! cmake --build "$build" -j "$(nproc)" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

workloads="$build/workloads"
mkdir -p "$workloads"
"$build/bin/torvane-workloads" "$workloads"

echo "$(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "$frames frames per workload"
printf '%-18s %10s %12s\n' workload fps "x realtime"
# What the runs say on stderr (the BIOS each one booted, KING's erratum line) goes to a log.
: >"$build/bench-stderr.log"
for bin in "$workloads"/*.bin; do
  name=$(basename "$bin" .bin)
  media=()
  [ -f "$workloads/$name.cue" ] && media=(--media "$workloads/$name.cue")
  line=$("$build/bin/torvane-headless" --bios "$bin" "${media[@]}" --frames "$frames" 2>>"$build/bench-stderr.log")
  fps=$(sed -n 's/.* fps=\([^ ]*\).*/\1/p' <<<"$line")
  realtime=$(sed -n 's/.* realtime=\([^ ]*\).*/\1/p' <<<"$line")
  printf '%-18s %10s %12s\n' "$name" "$fps" "$realtime"
done

echo
if [ -x "$build/bin/bench_cpu" ]; then
  "$build/bin/bench_cpu"
else
  echo "(the CPU benchmark bench_cpu is not built)"
fi

echo
# KING's background drawing alone, for the king-bg workload's four backgrounds.
if [ -x "$build/bin/bench_king_bg" ]; then
  "$build/bin/bench_king_bg" --benchmark_filter=Workload
fi

echo
# The RAINBOW decoder alone: a full-screen YUV picture decoded and fetched.
if [ -x "$build/bin/bench_rainbow" ]; then
  "$build/bin/bench_rainbow"
fi

echo
if command -v valgrind >/dev/null; then
  scripts/cpu-instructions.sh "$build"
else
  echo "(valgrind is not installed: no instruction counts)"
fi
