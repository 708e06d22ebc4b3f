// KING's background line driver. Placeholder until the background layers land: KING draws no
// background and the RAINBOW decoder gives no line.
#include "video/king_internal.h"
#include "video/vce_internal.h"

#include <cstring>

void king_draw_line() {
  vce_lines.rainbow_line_format = -1;
  std::memset(vce_king_line(), 0, LINE_PIXELS * sizeof(uint32_t));
}
