// HuC6270 VDC. Placeholder until the VDC lands: a record with no registers; every pixel is transparent.
#include "video/vdc.h"

#include <new>

struct VdcState {
  VdcIrqHook irq_hook = nullptr;
};

VdcState *vdc_create(bool, int32_t) { return new (std::nothrow) VdcState; }
void vdc_free(VdcState *vdc) { delete vdc; }
void vdc_set_irq_hook(VdcState *vdc, VdcIrqHook hook) { vdc->irq_hook = hook; }
void vdc_power(VdcState *) {}
uint16_t vdc_read16(VdcState *, uint32_t, bool) { return 0; }
void vdc_write16(VdcState *, uint32_t, uint16_t) {}
int32_t vdc_run(VdcState *, int32_t clocks, uint16_t *out, bool skip) {
  if (!skip && out)
    for (int32_t i = 0; i < clocks; i++) out[i] = 0;
  return 1 << 20;
}
void vdc_hsync(VdcState *, bool) {}
void vdc_vsync(VdcState *, bool) {}
bool vdc_save_load(VdcState *, StateBuffer *, uint32_t, const char *) { return true; }
int32_t vdc_display_width(const VdcState *) { return 0; }
