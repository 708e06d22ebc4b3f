// Interrupt controller. Placeholder until the controller lands: no source reaches the CPU.
#include "core/irq.h"

void irq_assert(int, int) {}
uint16_t irq_read16(uint32_t) { return 0; }
uint8_t irq_read8(uint32_t) { return 0; }
void irq_write(uint32_t, uint16_t) {}
void irq_reset() {}
bool irq_save_load(StateBuffer *, uint32_t) { return true; }
