// Interrupt controller: resolves the asserted sources by priority into a CPU interrupt level.
#pragma once

#include <cstdint>

struct StateBuffer;

// Source s is bit (7 - s) of the asserted and mask registers. Sources 0, 2 and 7 exist in the
// registers but nothing in the machine raises them.
enum IrqSource : int {
  IRQ_TIMER = 1,
  IRQ_PORTS = 3,
  IRQ_VDC0 = 4,
  IRQ_KING = 5,
  IRQ_VDC1 = 6,
};

void irq_assert(int source, int asserted);
uint16_t irq_read16(uint32_t address);
uint8_t irq_read8(uint32_t address);
void irq_write(uint32_t address, uint16_t value);
void irq_reset();
bool irq_save_load(StateBuffer *stream, uint32_t load);

// The level last handed to the CPU with v810_set_int: 8 to 15, or -1 for none.
int32_t irq_requested_level();
