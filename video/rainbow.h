// RAINBOW: the image decoder that turns KRAM's compressed block stream into picture lines.
#pragma once

#include <cstdint>

struct StateBuffer;

bool rainbow_init(bool chroma_interpolate);
void rainbow_reset();
void rainbow_close();
void rainbow_write16(uint32_t address, uint16_t value);
void rainbow_write8(uint32_t address, uint8_t value);
bool rainbow_save_load(StateBuffer *stream, uint32_t load);

// KING's line driver steps a transfer: one 16-line block decoded ahead of the display into the
// write buffer, the buffers swapped every 16 lines, one line fetched per raster line.
void rainbow_decode_block(bool first, bool skip);
void rainbow_swap_buffers();
// Writes the next line of the read buffer into line (256 LayerPixels; null only advances),
// OR-ing tag into every opaque pixel; palette holds 256 colours for palette blocks. Returns the
// line's kind: -1 none, 0 palette, 1 YUV.
int32_t rainbow_fetch_raster(uint32_t *line, uint32_t tag, const uint32_t *palette);
// The kind of line the next rainbow_fetch_raster gives.
int32_t rainbow_next_raster_format();

// The SSE2 paths of the decoder and of KING's chroma key on the RAINBOW line (on by default
// where the host has SSE2), and their AVX2 forms where the processor has AVX2; tests compare
// them with the plain ones.
void rainbow_use_vector_paths(bool on);
bool rainbow_vector_paths();
void rainbow_use_avx2(bool on);  // off: the SSE2 forms even where AVX2 is there
bool rainbow_avx2_available();
bool rainbow_avx2_paths();       // vector paths on, AVX2 allowed and available
