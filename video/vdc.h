// HuC6270 VDC: registers, VRAM, DMA, per-line background and sprite rendering, and its interrupt line.
#pragma once

#include <cstdint>

struct StateBuffer;
struct VdcState;

using VdcIrqHook = void (*)(int level);

VdcState *vdc_create(bool unlimited_sprites, int32_t vram_size);
void vdc_free(VdcState *vdc);
void vdc_set_irq_hook(VdcState *vdc, VdcIrqHook hook);
void vdc_power(VdcState *vdc);
uint16_t vdc_read16(VdcState *vdc, uint32_t port, bool peek);
void vdc_write16(VdcState *vdc, uint32_t port, uint16_t value);
int32_t vdc_run(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip);
void vdc_hsync(VdcState *vdc, bool level);
void vdc_vsync(VdcState *vdc, bool level);
// The display width in dots that the VCE uses at 7.16 MHz: (HDW_cache + 1) x 8, at most 512.
int32_t vdc_display_width(const VdcState *vdc);
bool vdc_save_load(VdcState *vdc, StateBuffer *stream, uint32_t load, const char *name);
