// Frame pictures as PNG files: the displayed columns of the 512 x 240 frame surface.
#include "tools/headless/picture_file.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/host.h"
#include "core/memfile.h"

// Turns the left part of the frame surface into an RGB picture, encodes it as PNG in memory and
// hands the finished bytes to memfile_write_atomic. The displayed width is worked out separately,
// so a caller clamps a frame's reported width first and passes the result to the writer, which
// refuses one outside the surface.
int picture_displayed_width(int32_t source_width) {
  if (source_width <= 0) return 256;
  if (source_width > FRAME_SURFACE_WIDTH) return FRAME_SURFACE_WIDTH;
  return source_width;
}

bool picture_write_png(const char *path, const uint32_t *surface, int width, char *reason,
                       int reason_size) {
  if (width < 1 || width > FRAME_SURFACE_WIDTH) {
    std::snprintf(reason, size_t(reason_size), "picture width %d is outside 1-512", width);
    return false;
  }
  std::vector<uint8_t> rgb(size_t(width) * FRAME_SURFACE_HEIGHT * 3);
  uint8_t *out = rgb.data();
  for (int y = 0; y < FRAME_SURFACE_HEIGHT; y++) {
    // Rows are a full surface width apart even when fewer columns are written.
    const uint32_t *row = surface + size_t(y) * FRAME_SURFACE_WIDTH;
    for (int x = 0; x < width; x++) {
      // Red is in bits 16-23, green in 8-15 and blue in 0-7: 0x00FF8000 gives FF 80 00. The top
      // byte is dropped.
      uint32_t pixel = row[x];
      *out++ = uint8_t(pixel >> 16);
      *out++ = uint8_t(pixel >> 8);
      *out++ = uint8_t(pixel);
    }
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = FRAME_SURFACE_HEIGHT;
  image.format = PNG_FORMAT_RGB;
  // Encoded in memory, then put in place whole: a failed write leaves the old picture.
  png_alloc_size_t bytes = 0;
  // With a null buffer libpng only reports the size needed; the second call encodes into a buffer
  // of that size.
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgb.data(), width * 3, nullptr)) {
    std::snprintf(reason, size_t(reason_size), "cannot encode %s: %s", path, image.message);
    png_image_free(&image);
    return false;
  }
  std::vector<uint8_t> png(bytes);
  if (!png_image_write_to_memory(&image, png.data(), &bytes, 0, rgb.data(), width * 3, nullptr)) {
    std::snprintf(reason, size_t(reason_size), "cannot encode %s: %s", path, image.message);
    png_image_free(&image);
    return false;
  }
  // bytes now holds the length the second call wrote.
  if (!memfile_write_atomic(path, png.data(), bytes)) {
    std::snprintf(reason, size_t(reason_size), "cannot write %s: %s", path, memfile_last_error());
    return false;
  }
  return true;
}
