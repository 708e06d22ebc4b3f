#!/usr/bin/env bash
# Installs what is missing, builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# Device modules reach the machine only through their own headers and the calls they are given:
# none of them includes the system or the bus.
if grep -rnE '#include[[:space:]]*"core/(system|bus)\.h"' cpu video sound cdrom gpu3d; then
  echo "test.sh: the files above include core/system.h or core/bus.h" >&2
  exit 1
fi
build=${TORVANE_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON -DTORVANE_TESTS=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 600
