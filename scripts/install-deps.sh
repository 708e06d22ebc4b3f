#!/usr/bin/env bash
# Installs the Debian packages (Debian 12) that the build and the tests need, only those missing.
# Where apt-get is not there, or TORVANE_NO_INSTALL=1 is set, it lists what the build needs and
# goes on, so that a system whose packages came another way can still build.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev liblzma-dev libflac-dev libpng-dev
  clang libclang-rt-dev
  mame-tools cdrdao bchunk genisoimage
  libgtk-3-dev libsdl2-dev xvfb xdotool x11-utils imagemagick
  valgrind
)

if [ "${TORVANE_NO_INSTALL:-0}" = 1 ] || ! command -v apt-get >/dev/null 2>&1 ||
   ! command -v dpkg >/dev/null 2>&1; then
  echo "install-deps: not installing anything; the build needs (Debian 12 package names):"
  echo "  ${packages[*]}"
  echo "install-deps: CMake 3.25 or newer, a C++20 compiler, GoogleTest, zlib, liblzma, libFLAC,"
  echo "  libpng, GTK 3 and SDL 2; the tests also use mame-tools (chdman), cdrdao, bchunk,"
  echo "  genisoimage, clang with its fuzzer runtime, Xvfb, xdotool and ImageMagick where present."
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
