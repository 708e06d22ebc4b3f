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
#if defined(__SSE2__)
    // Sixteen pixels at a time: each row pixel keeps its colour where the buffer pixel is empty,
    // or background fill over a pixel of priority above 0, and takes the buffer's elsewhere.
    const __m128i zero = _mm_setzero_si128();
    const __m128i background = _mm_set1_epi8(char(HUC6273_PIXEL_BACKGROUND));
    for (int32_t i = 0; i < HUC6273_WIDTH; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(valid + i));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(priority + i));
      const __m128i keep = _mm_or_si128(
          _mm_cmpeq_epi8(v, zero),
          _mm_andnot_si128(_mm_cmpeq_epi8(p, zero), _mm_cmpeq_epi8(v, background)));
      if (_mm_movemask_epi8(keep) == 0xFFFF) continue;
      const __m128i low = _mm_unpacklo_epi8(keep, keep), high = _mm_unpackhi_epi8(keep, keep);
      const __m128i masks[4] = {_mm_unpacklo_epi16(low, low), _mm_unpackhi_epi16(low, low),
                                _mm_unpacklo_epi16(high, high), _mm_unpackhi_epi16(high, high)};
      for (int32_t k = 0; k < 4; k++) {
        __m128i *out = reinterpret_cast<__m128i *>(row + i + 4 * k);
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels + i + 4 * k));
        _mm_storeu_si128(out, _mm_or_si128(_mm_and_si128(masks[k], _mm_loadu_si128(out)),
                                           _mm_andnot_si128(masks[k], in)));
      }
    }
    return;
#endif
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
