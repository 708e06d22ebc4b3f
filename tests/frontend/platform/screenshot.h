// A screenshot of the test's X server (the root window, through ImageMagick's import), as RGB.
#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/frontend/platform/x_session.h"

// Runs ImageMagick on the root window, reads the binary PPM it writes and keeps the pixels as
// three bytes each, row by row, for lookup by root coordinates. A failed command, unexpected
// header or short file gives an empty image, so callers check width before probing.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // 0xRRGGBB at (x, y); 0xFFFFFFFF outside the image.
  uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFF;
    const uint8_t *p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
  }
};

inline Screenshot take_screenshot() {
  char path[] = "/tmp/torvane-shot-XXXXXX";
  int fd = mkstemp(path);
  if (fd >= 0) close(fd);
  Screenshot shot;
  if (x_session::run({"import", "-window", "root", "-depth", "8", std::string("ppm:") + path}) == 0) {
    std::ifstream f(path, std::ios::binary);
    std::string magic;
    int maxval = 0;
    f >> magic >> shot.width >> shot.height >> maxval;
    // Exactly one whitespace byte separates the header from the pixels, and the >> before leaves
    // it unread. Left in place, it would shift all colour bytes by one.
    f.get();
    if (magic == "P6" && maxval == 255 && shot.width > 0 && shot.height > 0) {
      shot.rgb.resize(size_t(shot.width) * size_t(shot.height) * 3);
      f.read(reinterpret_cast<char *>(shot.rgb.data()), std::streamsize(shot.rgb.size()));
      if (!f) shot = Screenshot{};
    } else {
      shot = Screenshot{};
    }
  }
  std::remove(path);
  return shot;
}
