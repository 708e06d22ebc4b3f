// KING's background line driver. Placeholder until the background layers land: KING draws no
// background and the RAINBOW decoder gives no line; the chroma key that keys RAINBOW pictures is here.
#include "video/king_internal.h"
#include "video/vce_internal.h"

#include <cstring>

void king_draw_line() {
  vce_lines.rainbow_line_format = -1;
  king_chroma_key_rainbow_line();
  std::memset(vce_king_line(), 0, LINE_PIXELS * sizeof(uint32_t));
}

// Each key register holds a maximum in its high byte and a minimum in its low byte. A YUV
// picture's pixel whose Y, U and V all lie within their ranges becomes transparent; when any
// range is empty (maximum below minimum) nothing is keyed. At 7.16 MHz the key does not apply.
void king_chroma_key_rainbow_line() {
  if (vce_lines.rainbow_line_format != 1 || (vce.picture_mode & 0x08)) return;
  const uint16_t keys[3] = {vce.ChromaKeyY, vce.ChromaKeyU, vce.ChromaKeyV};
  uint32_t low[3], high[3];
  for (int i = 0; i < 3; i++) {
    low[i] = keys[i] & 0xFF;
    high[i] = keys[i] >> 8;
    if (high[i] < low[i]) return;
  }
  for (uint32_t &pixel : vce_lines.rainbow_line) {
    uint32_t y = (pixel >> 16) & 0xFF, u = (pixel >> 8) & 0xFF, v = pixel & 0xFF;
    if (y >= low[0] && y <= high[0] && u >= low[1] && u <= high[1] && v >= low[2] && v <= high[2])
      pixel = 0;
  }
}
