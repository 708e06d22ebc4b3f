// HuC6273: the optional 3D graphics chip, its register window, command intake and frame buffers.
#pragma once

#include <cstdint>

struct StateBuffer;

bool huc6273_init();
void huc6273_reset();
void huc6273_set_timestamp(int32_t timestamp);
void huc6273_advance_time_base(uint32_t frame_cycles);
uint16_t huc6273_read16(uint32_t address);
uint8_t huc6273_read8(uint32_t address);
void huc6273_write16(uint32_t address, uint16_t value);
void huc6273_start_frame();
bool huc6273_save_load(StateBuffer *stream, uint32_t load);
// Lays the front buffer's line over a finished output row of the frame surface; priority holds one
// rank byte per pixel. Both hold a frame-surface row (512 pixels); a wider width is cut to that.
void huc6273_mix_front_line(uint32_t *row, int32_t y, int32_t width, const uint8_t *priority);
