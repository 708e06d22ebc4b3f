// HuC6270 VDC: registers, VRAM, DMA, per-line background and sprite rendering, and its interrupt line.
#pragma once

#include <cstdint>

struct StateBuffer;
struct VdcState;

using VdcIrqHook = void (*)(int level);

// A zeroed instance with vram_size words of VRAM (at most 65,536); null when memory runs out.
// unlimited_sprites lifts the 16-slice limit of a line.
VdcState *vdc_create(bool unlimited_sprites, int32_t vram_size);
void vdc_free(VdcState *vdc);
// The interrupt line: called with 1 when an enabled cause is latched, with 0 by a status read.
void vdc_set_irq_hook(VdcState *vdc, VdcIrqHook hook);
// Power-on and reset: everything cleared but the configuration, the hook and the sync inputs.
void vdc_power(VdcState *vdc);
// Port 0 reads the status (clearing it unless peek), port 1 the VRAM data; writes to port 0 select
// a register, to port 1 write it. A null instance reads 0 and ignores writes.
uint16_t vdc_read16(VdcState *vdc, uint32_t port, bool peek);
void vdc_write16(VdcState *vdc, uint32_t port, uint16_t value);
// Runs `clocks` dot clocks, writing one VdcPixel per clock to out unless skip (out may then be
// null); returns the dot clocks until the VDC's next own event, at least 1.
int32_t vdc_run(VdcState *vdc, int32_t clocks, uint16_t *out, bool skip);
// The HSYNC and VSYNC inputs, honoured unless CR's external-sync bits say otherwise.
void vdc_hsync(VdcState *vdc, bool level);
void vdc_vsync(VdcState *vdc, bool level);
// The display width in dots that the VCE uses at 7.16 MHz: (HDW_cache + 1) x 8, at most 512.
int32_t vdc_display_width(const VdcState *vdc);
// The instance's section under the given name ("VDC0", "VDC1"); after a load every index, count
// and counter is brought into range and the tile cache is rebuilt.
bool vdc_save_load(VdcState *vdc, StateBuffer *stream, uint32_t load, const char *name);
