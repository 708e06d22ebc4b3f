// System timer. Placeholder until the timer lands: never due.
#include "core/timer.h"

#include "core/events.h"

void timer_init() {}
void timer_reset() {}
int32_t timer_update(int32_t) { return EVENT_NONE; }
uint16_t timer_read16(uint32_t, int32_t) { return 0; }
uint8_t timer_read8(uint32_t, int32_t) { return 0; }
void timer_write(uint32_t, uint16_t, int32_t) {}
void timer_reset_timestamp(int32_t) {}
void timer_get_registers(uint16_t *control, uint16_t *period) {
  if (control) *control = 0;
  if (period) *period = 0;
}
bool timer_save_load(StateBuffer *, uint32_t) { return true; }
