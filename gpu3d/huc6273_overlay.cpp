// HuC6273: lays the displayed frame buffer over a finished console line.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/host.h"
#include "gpu3d/huc6273.h"
#include "gpu3d/huc6273_internal.h"

// True when every pixel of a buffer line is empty, tested eight kinds at a time: a frame that draws
// little (or nothing, while the chip is idle) leaves most lines so.
static bool huc6273_line_empty(const uint8_t *valid) {
  static_assert(HUC6273_PIXEL_EMPTY == 0 && HUC6273_WIDTH % 8 == 0);
  uint64_t any = 0;
  for (int32_t i = 0; i < HUC6273_WIDTH; i += 8) {
    uint64_t kinds;
    std::memcpy(&kinds, valid + i, sizeof kinds);
    any |= kinds;
  }
  return any == 0;
}

// Drawn pixels always cover the console's picture, background-fill pixels only its backdrop
// (priority 0), empty pixels never. The 256-pixel buffer line is stretched to the row's width.
void huc6273_mix_front_line(uint32_t *row, int32_t y, int32_t width, const uint8_t *priority) {
  if (uint32_t(y) >= uint32_t(HUC6273_HEIGHT) || !row || !priority) return;
  width = std::min(width, int32_t(FRAME_SURFACE_WIDTH));
  if (width <= 0) return;
  const uint32_t front = huc.FrontBuffer % 3;
  const uint32_t *pixels = huc.FrameBuffer[front] + y * HUC6273_WIDTH;
  const uint8_t *valid = huc.FrameValid[front] + y * HUC6273_WIDTH;
  if (huc6273_line_empty(valid)) return;
  if (width == HUC6273_WIDTH) {  // one buffer pixel per row pixel
    for (int32_t i = 0; i < width; i++) {
      const uint8_t v = valid[i];
      if (v == HUC6273_PIXEL_EMPTY) continue;
      if (v == HUC6273_PIXEL_BACKGROUND && priority[i] != 0) continue;
      row[i] = pixels[i];
    }
    return;
  }
  for (int32_t i = 0; i < width; i++) {
    const int32_t sx =
        width == HUC6273_WIDTH ? i : std::min(255, int32_t((int64_t(i) * 256 + width / 2) / width));
    const uint8_t v = valid[sx];
    if (v == HUC6273_PIXEL_EMPTY) continue;
    if (v == HUC6273_PIXEL_BACKGROUND && priority[i] != 0) continue;
    row[i] = pixels[sx];
  }
}
