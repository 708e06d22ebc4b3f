#!/usr/bin/env bash
# Plays: builds the Release configuration when needed (installing what is missing) and starts the
# application with the arguments.
#   ./run.sh [options] [image]   torvane's own options (./run.sh --help shows them)
#   ./run.sh --demo              boots a synthetic demo program in place of a console BIOS
# TORVANE_RUN_BUILD_DIR names an already built tree to run from, without building (for tests);
# TORVANE_JOBS limits the parallel build jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")" && pwd)
build=${TORVANE_RUN_BUILD_DIR:-}
if [ -z "$build" ]; then
  build="$root/build-release"
  "$root/scripts/install-deps.sh"
  # The same configuration as ./bench.sh, so the two share the tree without reconfiguring it.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVANE_SANITIZE=OFF \
    -DTORVANE_TESTS=OFF -DTORVANE_BENCH=ON >/dev/null
  if ! cmake --build "$build" -j "${TORVANE_JOBS:-$(nproc)}" --target torvane torvane-workloads >"$build/run-build.log" 2>&1; then
    cat "$build/run-build.log" >&2
    exit 1
  fi
fi

if [ "${1:-}" = "--demo" ]; then
  shift
  # A scratch data directory holds the demo image under a BIOS name, so the normal BIOS search
  # finds it; settings, states and backup memory of the demo stay there too.
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/torvane-demo.XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/torvane"
  "$build/bin/torvane-workloads" "$scratch" demo
  mv "$scratch/demo.bin" "$scratch/torvane/pcfx.rom"
  XDG_DATA_HOME="$scratch" "$build/bin/torvane" --bios "$@"
  exit $?
fi
exec "$build/bin/torvane" "$@"
