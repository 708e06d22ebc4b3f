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
if ctest --test-dir "$build" -j "$(nproc)" --output-on-failure --timeout 600; then
  exit 0
fi
# The application's window and audio tests drive a real X server and SDL's audio; on a heavily
# loaded machine one of them can miss a time-out. When only such tests failed, they (and only
# they) run once more, one at a time; any other failure fails at once.
window_tests=$(ctest --test-dir "$build" -N -L '^frontend_(platform|app|dialogs)' | sed -n 's/^ *Test *#[0-9]*: //p')
failed=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log")
while IFS= read -r name; do
  [ -z "$name" ] && continue
  if ! grep -qxF -- "$name" <<<"$window_tests"; then exit 1; fi
done <<<"$failed"
echo "test.sh: only window or audio tests failed; running them once more"
ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 600
