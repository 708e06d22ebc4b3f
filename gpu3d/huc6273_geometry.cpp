// HuC6273: geometry stage. Placeholder until the geometry lands: posts the completion status only.
#include "gpu3d/huc6273_geometry.h"

#include "gpu3d/huc6273_internal.h"

namespace {

void huc6273_post_drawing_status() {
  huc.MiscStatus &= 0xE7E7;
  huc.ErrorStatus = 0x11;
  huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
}

}  // namespace

void huc6273_draw_strips(uint32_t, const uint16_t *, uint32_t) { huc6273_post_drawing_status(); }
void huc6273_draw_triangles(uint32_t, const uint16_t *, uint32_t) { huc6273_post_drawing_status(); }
void huc6273_draw_lines(uint32_t, const uint16_t *, uint32_t, bool) { huc6273_post_drawing_status(); }
