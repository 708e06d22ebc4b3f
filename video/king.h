// KING: register file, KRAM, line timing, the SCSI bus glue and DMA, and the frame's drawing.
#pragma once

#include <cstdint>

struct StateBuffer;
struct VdcState;
struct FrameTarget;

// The 3D chip's overlay of a finished visible line: the row, its line (0-239), its width and one
// priority byte per pixel.
using KingOverlayLineFn = void (*)(uint32_t *row, int32_t line, int32_t width,
                                   const uint8_t *priority);

// Power-on. KING drives the VDC pair it is given (two entries, either may be null) and hands every
// finished visible line to overlay_line when that is set (the 3D chip is active).
bool king_init(VdcState *const *vdc_pair, KingOverlayLineFn overlay_line);
void king_reset(int32_t timestamp);
void king_close();
bool king_save_load(StateBuffer *stream, uint32_t load);

uint32_t king_read16(int32_t timestamp, uint32_t address);
uint32_t king_read8(int32_t timestamp, uint32_t address);
void king_write16(int32_t timestamp, uint32_t address, uint32_t value);
void king_write8(int32_t timestamp, uint32_t address, uint32_t value);
uint32_t king_read_wait_cycles();
uint32_t king_write_wait_cycles(uint32_t address);

int32_t king_update(int32_t timestamp);
// The scheduler's call: as king_update, but may leave the VDCs and the line phase behind while
// nothing they do can be seen before the next event.
int32_t king_scheduled_update(int32_t timestamp);
// Around a CPU access to a VDC port: KING and the VDCs are brought up to the access time first, and
// their next event is worked out again after it (the access may have moved it).
void king_sync_vdc_access(int32_t timestamp);
void king_vdc_access_done(int32_t timestamp);
void king_event(int32_t timestamp);
void king_reset_timestamp(int32_t timestamp);
void king_start_frame(VdcState **vdc_pair, FrameTarget *target);

// The next 16-bit ADPCM word of channel 0 or 1 (the sound chip's sample fetch).
uint16_t king_adpcm_fetch(int channel);
// The next byte of the RAINBOW stream (the RAINBOW decoder's fetch).
uint8_t king_rainbow_fetch();

// KING's side of the CD-ROM drive's bus errata; each does nothing (or returns false) without KING.
// The PIO-read erratum: a programmed read of a sector while the timer runs fast wedges the bus.
bool king_pio_erratum_hit();
void king_set_pio_bus_wedged();
bool king_pio_bus_wedged();
// A read command starts: the programmed read of the last one no longer counts.
void king_clear_pio_read_seen();
