// System timer: a reloading down-counter in units of 15 CPU cycles that raises IRQ_TIMER.
#pragma once

#include <cstdint>

struct StateBuffer;

void timer_init();
void timer_reset();
int32_t timer_update(int32_t timestamp);
uint16_t timer_read16(uint32_t address, int32_t timestamp);
uint8_t timer_read8(uint32_t address, int32_t timestamp);
void timer_write(uint32_t address, uint16_t value, int32_t timestamp);
void timer_reset_timestamp(int32_t timestamp);
void timer_get_registers(uint16_t *control, uint16_t *period);
bool timer_save_load(StateBuffer *stream, uint32_t load);
