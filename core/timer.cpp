// System timer: a reloading down-counter in units of 15 CPU cycles that raises IRQ_TIMER on expiry.
#include "core/timer.h"

#include <cstdint>

#include "core/events.h"
#include "core/irq.h"
#include "core/state.h"

namespace {

constexpr int32_t TIMER_UNIT_CYCLES = 15;
constexpr int32_t TIMER_PERIOD_ZERO_CYCLES = 0x10000 * TIMER_UNIT_CYCLES;  // period 0: 65,536 units

// Register select: address & 0xFC0 within the 0xF00-0xFFF block.
constexpr uint32_t TIMER_REG_SELECT = 0xFC0;
constexpr uint32_t TIMER_REG_CONTROL = 0xF00;
constexpr uint32_t TIMER_REG_PERIOD = 0xF80;
constexpr uint32_t TIMER_REG_COUNTER = 0xFC0;

constexpr uint16_t TIMER_CONTROL_IRQ_ENABLE = 0b001;
constexpr uint16_t TIMER_CONTROL_RUN = 0b010;
constexpr uint16_t TIMER_CONTROL_IRQ_STATUS = 0b100;
constexpr uint16_t TIMER_CONTROL_WRITE_BITS = 0b111;

struct TimerState {
  uint16_t control;
  uint16_t period;  // reload value in units of 15 cycles
  int32_t counter;  // CPU cycles left until the next expiry
};

TimerState timer;
int32_t last_ts;  // the time the timer has run to; rebased every frame, not saved

int64_t timer_reload_cycles() {
  return timer.period ? int64_t(timer.period) * TIMER_UNIT_CYCLES : TIMER_PERIOD_ZERO_CYCLES;
}

int32_t timer_saturate(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int32_t(value);
}

int32_t timer_due_time(int32_t timestamp) {
  if (!(timer.control & TIMER_CONTROL_RUN)) return EVENT_NONE;
  return timer_saturate(int64_t(timestamp) + timer.counter);
}

void timer_write_control(uint16_t value) {
  if (!(timer.control & TIMER_CONTROL_RUN) && (value & TIMER_CONTROL_RUN))
    timer.counter = timer_saturate(timer_reload_cycles());
  timer.control = value & TIMER_CONTROL_WRITE_BITS;
  // The status bit is the interrupt line: writing 0 acknowledges it, writing 1 raises it.
  irq_assert(IRQ_TIMER, (value & TIMER_CONTROL_IRQ_STATUS) ? 1 : 0);
}

}  // namespace

void timer_init() {
  timer = TimerState{};
  last_ts = 0;
}

void timer_reset() { timer = TimerState{}; }

void timer_reset_timestamp(int32_t timestamp) { last_ts = timestamp; }

void timer_get_registers(uint16_t *control, uint16_t *period) {
  if (control) *control = timer.control;
  if (period) *period = timer.period;
}

bool timer_save_load(StateBuffer *stream, uint32_t load) {
  StateVar vars[] = {
      STATE_FIELD(timer, counter, STATE_SCALAR),
      STATE_FIELD(timer, period, STATE_SCALAR),
      STATE_FIELD(timer, control, STATE_SCALAR),
      STATE_END,
  };
  return state_section_save_load(stream, load, vars, "TIMR", false);
}

uint16_t timer_read16(uint32_t address, int32_t timestamp) {
  timer_update(timestamp);
  switch (address & TIMER_REG_SELECT) {
    case TIMER_REG_CONTROL: return timer.control;
    case TIMER_REG_PERIOD: return timer.period;
    case TIMER_REG_COUNTER:  // units left, rounded up
      return uint16_t((int64_t(timer.counter) + TIMER_UNIT_CYCLES - 1) / TIMER_UNIT_CYCLES);
    default: return 0;
  }
}

uint8_t timer_read8(uint32_t address, int32_t timestamp) {
  uint16_t value = timer_read16(address, timestamp);
  return uint8_t(address & 1 ? value >> 8 : value);
}

void timer_write(uint32_t address, uint16_t value, int32_t timestamp) {
  timer_update(timestamp);
  switch (address & TIMER_REG_SELECT) {
    case TIMER_REG_CONTROL: timer_write_control(value); break;
    case TIMER_REG_PERIOD: timer.period = value; break;
    default: return;  // the counter is read only; no rescheduling
  }
  events_set_next(EVENT_TIMER, timer_due_time(timestamp));
}

// The number of reloads that fit in the elapsed time is computed in one step: a state with a
// one-unit period and a counter far in the past would otherwise loop for minutes. Every expiry
// sets the same status bit and raises the same line, so one assertion stands for all of them.
int32_t timer_update(int32_t timestamp) {
  if (!(timer.control & TIMER_CONTROL_RUN)) {
    last_ts = timestamp;
    return EVENT_NONE;
  }
  int64_t counter = int64_t(timer.counter) - (int64_t(timestamp) - last_ts);
  if (counter <= 0) {
    int64_t reload = timer_reload_cycles();
    counter += (-counter / reload + 1) * reload;
    if (timer.control & TIMER_CONTROL_IRQ_ENABLE) {
      timer.control |= TIMER_CONTROL_IRQ_STATUS;
      irq_assert(IRQ_TIMER, 1);
    }
  }
  timer.counter = timer_saturate(counter);
  last_ts = timestamp;
  return timer_due_time(timestamp);
}
