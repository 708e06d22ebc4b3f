#!/usr/bin/env bash
# Runs the whole application suite: the window-free logic, the platform layer, the configuration
# dialogs and the torvane binary end to end, each window test in its own Xvfb. ./test.sh runs
# these with every other test; this runs only them, from an existing build or a fresh one.
#
#   tests/frontend/run_app_suite.sh [ctest options...]     (TORVANE_BUILD_DIR picks the build)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${TORVANE_BUILD_DIR:-build}
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  scripts/install-deps.sh
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON -DTORVANE_TESTS=ON
fi
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
# Labels are the test folders: frontend, frontend_platform, frontend_dialogs, frontend_app.
ctest --test-dir "$build" -L '^frontend' -j "$(nproc)" --output-on-failure --timeout 300 "$@"
