// VCE: palette, layer priorities, chroma keys and the colour tables used when lines are mixed.
#pragma once

#include <cstdint>

struct StateBuffer;

uint16_t vce_read(uint32_t address);
void vce_write(uint32_t address, uint16_t value);
uint32_t vce_palette_to_argb(uint32_t index);

// Builds the YUV-to-RGB table and the clamp table; safe to call any number of times.
void vce_build_color_tables();
// A 24-bit YUV value (Y bits 16-23, U 8-15, V 0-7) as a frame-surface pixel 0xFF000000 | R<<16 | G<<8 | B.
uint32_t vce_yuv_to_argb(uint32_t yuv);

// Clears every register, line copy and line-timing variable (power-on, reset and close).
void vce_clear();
// Rebuilds the palette cache from the palette.
void vce_rebuild_palette_cache();
// Takes the line copies of the registers at the start of a line and resolves the layer ranks.
void vce_latch_line();

// The "VCE" section; after a load every index and count is brought back into range.
bool vce_save_load(StateBuffer *stream, uint32_t load);

// Line mixing (the VCE's output stage): the blend tables and the layer-order table.
void vce_mix_init();
// Clears the VDC, KING and RAINBOW line buffers.
void vce_clear_line_buffers();
// Combines the two VDCs' line buffers into the VDC layer.
void vce_mix_vdc_line();
// Mixes the current line's layers into its frame-surface row and records the line's width.
void vce_mix_output_line();
