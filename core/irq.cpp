// Interrupt controller: masks the asserted sources and hands the CPU the level of the highest priority.
#include "core/irq.h"

#include "core/state.h"
#include "cpu/v810.h"

namespace {

constexpr int IRQ_SOURCE_COUNT = 8;
constexpr int32_t IRQ_LEVEL_NONE = -1;
constexpr int32_t IRQ_LEVEL_BASE = 8;  // priority 0 is CPU level 8

// Register select: address bits 6-7 within the 0xE00-0xEFF block.
constexpr uint32_t IRQ_REG_SELECT = 0xC0;
constexpr uint32_t IRQ_REG_ASSERTED = 0x00;
constexpr uint32_t IRQ_REG_MASK = 0x40;
constexpr uint32_t IRQ_REG_PRIORITY_HIGH = 0x80;  // sources 4-7
constexpr uint32_t IRQ_REG_PRIORITY_LOW = 0xC0;   // sources 0-3

constexpr uint16_t IRQ_MASK_WRITE_BITS = 0x7F;  // source 0 (bit 7) cannot be masked by a write
constexpr uint16_t IRQ_MASK_RESET = 0xFFFF;
// Priorities can only be changed while exactly the seven writable mask bits are set.
constexpr uint16_t IRQ_MASK_PRIORITY_UNLOCK = 0x7F;
constexpr uint16_t IRQ_PRIORITY_HIGH_BITS = 0xFFF;
constexpr uint16_t IRQ_PRIORITY_LOW_BITS = 0x1FF;  // source 0's three bits are not kept

struct IrqState {
  uint16_t InterruptAsserted;
  uint16_t InterruptMask;
  uint16_t InterruptPriority[2];  // [0] sources 4-7, [1] sources 0-3
};

IrqState irq;
int32_t requested_level = IRQ_LEVEL_NONE;

uint16_t irq_source_bit(int source) { return uint16_t(1u << (7 - source)); }

// Three bits per source: the first source of a word in bits 9-11, the last in bits 0-2.
int irq_source_priority(int source) {
  uint16_t word = irq.InterruptPriority[source < 4 ? 1 : 0];
  return (word >> ((3 - (source & 3)) * 3)) & 7;
}

void irq_resolve() {
  uint16_t pending = irq.InterruptAsserted & ~irq.InterruptMask & 0xFF;
  int32_t level = IRQ_LEVEL_NONE;
  int best = -1;
  for (int source = 0; source < IRQ_SOURCE_COUNT; source++) {
    if (!(pending & irq_source_bit(source))) continue;
    int priority = irq_source_priority(source);
    if (priority >= best) best = priority;
  }
  if (best >= 0) level = IRQ_LEVEL_BASE + best;
  requested_level = level;
  v810_set_int(level);
}

}  // namespace

void irq_reset() {
  irq.InterruptPriority[0] = 0;
  irq.InterruptPriority[1] = 0;
  irq.InterruptAsserted = 0;
  irq.InterruptMask = IRQ_MASK_RESET;
  requested_level = IRQ_LEVEL_NONE;
  v810_set_int(IRQ_LEVEL_NONE);
}

int32_t irq_requested_level() { return requested_level; }

bool irq_save_load(StateBuffer *stream, uint32_t load) {
  StateVar vars[] = {
      STATE_FIELD(irq, InterruptAsserted, STATE_SCALAR),
      STATE_FIELD(irq, InterruptMask, STATE_SCALAR),
      STATE_FIELD(irq, InterruptPriority, STATE_ARRAY16),
      STATE_END,
  };
  bool ok = state_section_save_load(stream, load, vars, "IRQ", false);
  if (load) irq_resolve();
  return ok;
}

void irq_assert(int source, int asserted) {
  if (source < 0 || source >= IRQ_SOURCE_COUNT) return;
  if (asserted)
    irq.InterruptAsserted |= irq_source_bit(source);
  else
    irq.InterruptAsserted &= uint16_t(~irq_source_bit(source));
  irq_resolve();
}

uint16_t irq_read16(uint32_t address) {
  switch (address & IRQ_REG_SELECT) {
    case IRQ_REG_ASSERTED: return irq.InterruptAsserted;
    case IRQ_REG_MASK: return irq.InterruptMask;
    case IRQ_REG_PRIORITY_HIGH: return irq.InterruptPriority[0];
    default: return irq.InterruptPriority[1];  // IRQ_REG_PRIORITY_LOW
  }
}

uint8_t irq_read8(uint32_t address) {
  uint16_t value = irq_read16(address);
  return uint8_t(address & 1 ? value >> 8 : value);
}

void irq_write(uint32_t address, uint16_t value) {
  switch (address & IRQ_REG_SELECT) {
    case IRQ_REG_ASSERTED:  // read only
      return;
    case IRQ_REG_MASK:
      irq.InterruptMask = value & IRQ_MASK_WRITE_BITS;
      break;
    case IRQ_REG_PRIORITY_HIGH:
      if (irq.InterruptMask != IRQ_MASK_PRIORITY_UNLOCK) return;
      irq.InterruptPriority[0] = value & IRQ_PRIORITY_HIGH_BITS;
      break;
    case IRQ_REG_PRIORITY_LOW:
      if (irq.InterruptMask != IRQ_MASK_PRIORITY_UNLOCK) return;
      irq.InterruptPriority[1] = value & IRQ_PRIORITY_LOW_BITS;
      break;
  }
  irq_resolve();
}
