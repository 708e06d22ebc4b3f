#!/usr/bin/env bash
# Remakes the committed CHD fixtures in tests/disc/fixtures with Debian's chdman, from the small
# mixed disc (data, audio with held and unheld pregaps, a postgap) that the reader's tests build
# the same way and compare every sector against.
# Usage: scripts/make-chd-fixtures.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" --target test_disc_chdimg
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TORVANE_WRITE_DISC_FIXTURE="$tmp" "$build/bin/test_disc_chdimg" \
  --gtest_filter=ChdimgTest.WriteFixtureSources >/dev/null
mkdir -p tests/disc/fixtures
chdman createcd -f -i "$tmp/small.cue" -o tests/disc/fixtures/small-default.chd
chdman createcd -f -c zlib -i "$tmp/small.cue" -o tests/disc/fixtures/small-zlib.chd
chdman createcd -f -c lzma -i "$tmp/small.cue" -o tests/disc/fixtures/small-lzma.chd
ls -l tests/disc/fixtures
