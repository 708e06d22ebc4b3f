// HuC6273: the sprite engine, scaled and mirrored rectangles of texture memory from a sprite table.
#include <algorithm>

#include "gpu3d/huc6273_colour.h"
#include "gpu3d/huc6273_internal.h"
#include "video/vce.h"

namespace {

constexpr uint32_t SPRITE_TABLE_ENTRIES = 2048;
constexpr uint32_t SPRITE_ENTRY_WORDS = 16;
constexpr uint16_t SPRITE_SKIP = 0x4000;         // word 1
constexpr uint16_t SPRITE_DEPTH_TEST = 0x2000;   // word 1
constexpr uint16_t SPRITE_DEPTH_WRITE = 0x1000;  // word 1
constexpr uint16_t SPRITE_FLIP_V = 0x0200;       // word 0
constexpr uint16_t SPRITE_FLIP_H = 0x0100;       // word 0
constexpr uint16_t PE3_NO_DEPTH_TEST = 0x0200;
// Word 6 tops out at 0xFFFF and larger is nearer, so a later sprite's depth comparison can't beat
// a pixel holding this value.
constexpr int32_t UNTESTED_SPRITE_DEPTH = 0x7FFFFFFF;

using SpriteWindow = Huc6273Rect;

SpriteWindow huc6273_sprite_window() {
  return huc6273_screen_rect(huc.SPWindowX[0], huc.SPWindowX[1], huc.SPWindowY[0], huc.SPWindowY[1]);
}

// The unpacked store wins when both hold the address. An address valid in neither reads as 0,
// which the caller skips as transparent.
uint32_t huc6273_sprite_texel(uint32_t bank, uint32_t address) {
  if (huc.TextureUnpackedValid[bank][address]) return huc.TextureUnpacked[bank][address] & 0x1FF;
  if (huc.TextureValid[bank][address]) return huc.Texture[bank][address] & 0xFFF;
  return 0;
}

// In palette mode a texel with bit 8 set bypasses the gather, but only under format mask 0xF8F.
uint32_t huc6273_sprite_index(uint32_t texel) {
  if (!huc6273_palette_mode()) return texel & 0x1FF;
  if (huc6273_format_mask() == 0xF8F && (texel & 0x100)) return texel & 0x1FF;
  return huc6273_gather(texel);
}

void huc6273_draw_sprite(const uint16_t *entry, const SpriteWindow &window) {
  const uint32_t type = entry[0] >> 13;
  if (type == 0 || (entry[1] & SPRITE_SKIP)) return;
  // Sizes are stored less one, so 0x1F0F means 16 wide and 32 high and no sprite is empty.
  const int32_t width = (entry[4] & 0xFF) + 1, height = (entry[4] >> 8) + 1;
  int32_t source_width = width, source_height = height;
  // Types below 3, or a zero word 7, keep the source the same size as the sprite and so draw
  // unscaled.
  if (type >= 3 && entry[7] != 0) {
    source_width = (entry[7] & 0xFF) + 1;
    source_height = (entry[7] >> 8) + 1;
  }
  // Shifting the top field bit into bit 31 and back extends the sign: 0x3FF becomes -1 and 0x200
  // becomes -512.
  const int32_t x = int32_t(uint32_t(entry[2] & 0x3FF) << 22) >> 22;  // signed 10-bit
  const int32_t y = int32_t(uint32_t(entry[3] & 0x1FF) << 23) >> 23;  // signed 9-bit
  const uint32_t tu = entry[5] & 0xFF, tv = entry[5] >> 8;
  const uint32_t bank = entry[0] & 0x1F;
  const bool flip_h = entry[0] & SPRITE_FLIP_H, flip_v = entry[0] & SPRITE_FLIP_V;
  const bool tested = entry[1] & SPRITE_DEPTH_TEST;
  const bool writes_depth = (entry[1] & SPRITE_DEPTH_WRITE) || type == 2;
  const int32_t depth = entry[6];
  const bool always_passes = huc.PE[3] & PE3_NO_DEPTH_TEST;
  uint64_t &counter = tested ? huc.SlowPixelCount : huc.FastPixelCount;
  uint32_t *pixels = huc6273_draw_pixels();
  uint8_t *valid = huc6273_draw_valid();

  // Clipping is in sprite-relative, inclusive rows and columns: with left 0 and x -5, drawing
  // starts at column 5.
  const int32_t r0 = std::max(0, window.top - y), r1 = std::min(height - 1, window.bottom - y);
  const int32_t c0 = std::max(0, window.left - x), c1 = std::min(width - 1, window.right - x);
  if (r0 > r1 || c0 > c1) return;
  // Counted before the transparency and depth tests, so pixels those reject are included.
  counter += uint64_t(r1 - r0 + 1) * uint64_t(c1 - c0 + 1);
  for (int32_t r = r0; r <= r1; r++) {
    // Stepping from the unclipped row keeps the image in place when its top is cut off. Doubling
    // 16 rows to 32, row 5 reads source row 5 * 16 / 32 = 2.
    const int32_t step_v = r * source_height / height;
    const uint32_t v =
        uint32_t(flip_v ? int32_t(tv) + source_height - 1 - step_v : int32_t(tv) + step_v) & 0xFF;
    const uint32_t row = uint32_t(y + r) * HUC6273_WIDTH;
    for (int32_t c = c0; c <= c1; c++) {
      const int32_t step_u = c * source_width / width;
      const uint32_t u =
          uint32_t(flip_h ? int32_t(tu) + source_width - 1 - step_u : int32_t(tu) + step_u) & 0xFF;
      const uint32_t texel = huc6273_sprite_texel(bank, v << 8 | u);
      if (texel <= 1) continue;  // transparent
      const uint32_t i = row + uint32_t(x + c);
      if (tested) {
        // An empty pixel passes whatever its stored depth. The comparison is strict, so at equal
        // depth the earlier pixel stays.
        if (!always_passes && valid[i] != HUC6273_PIXEL_EMPTY && !(depth > huc.ZBuffer[i]))
          continue;
        if (writes_depth) huc.ZBuffer[i] = depth;
      } else {
        huc.ZBuffer[i] = writes_depth ? depth : UNTESTED_SPRITE_DEPTH;
      }
      pixels[i] = vce_palette_to_argb(huc6273_sprite_index(texel) & 0x1FF);
      valid[i] = HUC6273_PIXEL_DRAWN;
    }
  }
}

}  // namespace

void huc6273_run_sprites(uint16_t sct_address, uint16_t sprite_control) {
  const uint32_t bank = (sct_address >> 3) & 0x1F;
  // The 11-bit start index is split over both registers: 0x0203 and 0x1005 give first 0x310 and
  // count 0x205.
  const uint32_t first = uint32_t(sct_address & 7) << 8 | uint32_t(sprite_control >> 8);
  uint32_t count = (sct_address & 0x700u) | (sprite_control & 0xFFu);
  if (count == 0) count = SPRITE_TABLE_ENTRIES;
  const SpriteWindow window = huc6273_sprite_window();
  for (uint32_t k = 0; k < count; k++) {
    // The walk wraps at the table's end: 16 entries from 2040 cover 2040-2047, then 0-7.
    const uint32_t entry = (first + k) % SPRITE_TABLE_ENTRIES;
    huc6273_draw_sprite(&huc.Texture[bank][entry * SPRITE_ENTRY_WORDS], window);
  }
}
