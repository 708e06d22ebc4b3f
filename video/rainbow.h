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
