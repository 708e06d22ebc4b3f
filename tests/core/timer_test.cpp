// The system timer: expiry and reload timing, status and interrupt, the counter read and its state.
#include "core/timer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/events.h"
#include "core/irq.h"
#include "core/state.h"
#include "cpu/v810.h"

namespace {

// Offsets within the timer's address block. The counter test also reads at REG_COUNTER + 0x3E and
// expects the same value, so a register answers at more than the one offset named here.
constexpr uint32_t REG_CONTROL = 0xF00;
constexpr uint32_t REG_PERIOD = 0xF80;
constexpr uint32_t REG_COUNTER = 0xFC0;
constexpr uint16_t IRQ_ENABLE = 1, RUN = 2, STATUS = 4;
constexpr uint16_t TIMER_LINE = 0x40;  // source 1 in the asserted register

class TimerTest : public ::testing::Test {
 protected:
  // The timer, interrupt and event state is global, so each test has to start from a known point.
  // The slots and v810_next_event_ts are compared with absolute times, and a due time left by an
  // earlier test would upset those checks.
  void SetUp() override {
    irq_reset();
    irq_write(0xE40, 0x00);  // unmask everything so the timer's line reaches the CPU
    timer_init();
    events_clear_slots();
    v810_next_event_ts = EVENT_NONE;
  }
  static uint16_t asserted() { return irq_read16(0xE00) & TIMER_LINE; }
  // The period goes first because setting RUN loads the counter from it. In the other order the
  // first expiry would be timed by the old period, which after timer_init is 0 and lasts 983,040
  // cycles.
  static void start(uint16_t period, uint16_t control, int32_t ts) {
    timer_write(REG_PERIOD, period, ts);
    timer_write(REG_CONTROL, control, ts);
  }
};

TEST_F(TimerTest, PeriodOneExpiresEveryFifteenCyclesAndRaisesSourceOne) {
  // One unit is 15 cycles, so period 1 started at 100 falls due at 115. The control write itself
  // fills the timer's slot and brings the CPU's next event time forward, before any timer_update
  // call.
  start(1, RUN | IRQ_ENABLE, 100);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 115);
  EXPECT_EQ(v810_next_event_ts, 115);
  EXPECT_EQ(timer_update(114), 115);
  EXPECT_EQ(timer_read16(REG_CONTROL, 114), RUN | IRQ_ENABLE);
  EXPECT_EQ(asserted(), 0);
  // Reaching the due time exactly counts as an expiry: 114 changes nothing, while 115 sets STATUS
  // and returns the following due time, 115 + 15.
  EXPECT_EQ(timer_update(115), 130);
  EXPECT_EQ(timer_read16(REG_CONTROL, 115), RUN | IRQ_ENABLE | STATUS);
  EXPECT_EQ(asserted(), TIMER_LINE);
  EXPECT_EQ(irq_requested_level(), 8);
  // Acknowledge, and the next expiry raises it again.
  timer_write(REG_CONTROL, RUN | IRQ_ENABLE, 120);
  EXPECT_EQ(asserted(), 0);
  EXPECT_EQ(irq_requested_level(), -1);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 130);  // the control write did not reload
  EXPECT_EQ(timer_update(130), 145);
  EXPECT_EQ(asserted(), TIMER_LINE);
}

TEST_F(TimerTest, OneLongUpdateReloadsOncePerPeriodCovered) {
  // The expected time is the first multiple of the period strictly after update_ts. With period 2
  // (30 cycles), 100 covers expiries at 30, 60 and 90, giving 120. Period 0 counts as 65,536
  // units, or 65,536 x 15 = 983,040 cycles.
  struct Case {
    const char *name;
    uint16_t period;
    int32_t update_ts;  // the timer starts at 0
    int32_t next_due;
  };
  const Case cases[] = {
      {"period 1 over 45 cycles: three reloads", 1, 45, 60},
      {"period 1 over 44 cycles: two reloads", 1, 44, 45},
      {"period 2 over 100 cycles", 2, 100, 120},
      {"period 1 over a whole 263-line frame", 1, 358995, 359010},
      {"period 0x1234 just before expiry", 0x1234, 0x1234 * 15 - 1, 0x1234 * 15},
      {"period 0x1234 three periods on", 0x1234, 0x1234 * 45, 0x1234 * 60},
      {"period 0 is 983,040 cycles", 0, 983039, 983040},
      {"period 0 expiring", 0, 983040, 983040 * 2},
  };
  for (const Case &c : cases) {
    // Stops the timer and returns its timestamp to 0. Without this, RUN would still be set from
    // the previous case and the control write in start() would not reload the counter.
    timer_init();
    start(c.period, RUN, 0);
    EXPECT_EQ(timer_update(c.update_ts), c.next_due) << c.name;
    // Without interrupt enable an expiry sets no status and raises nothing.
    EXPECT_EQ(timer_read16(REG_CONTROL, c.update_ts), RUN) << c.name;
    EXPECT_EQ(asserted(), 0) << c.name;
  }
}

TEST_F(TimerTest, ExpiryDuringAnUpdateSetsStatusOnlyWithInterruptsEnabled) {
  start(3, RUN | IRQ_ENABLE, 0);
  // Period 3 is 45 cycles, so this update passes expiries at 45, 90, 135 and 180. STATUS is a
  // single bit, so four expiries look the same as one.
  EXPECT_EQ(timer_update(200), 225);
  EXPECT_EQ(timer_read16(REG_CONTROL, 200), RUN | IRQ_ENABLE | STATUS);
  EXPECT_EQ(asserted(), TIMER_LINE);
}

TEST_F(TimerTest, ControlWritesRaiseAndClearTheLineDirectly) {
  // Writing STATUS as 1 asserts the line with no expiry behind it, and writing it as 0 drops the
  // line. This is also how a handler acknowledges the timer.
  timer_write(REG_CONTROL, STATUS, 0);  // not even running
  EXPECT_EQ(asserted(), TIMER_LINE);
  EXPECT_EQ(timer_read16(REG_CONTROL, 0), STATUS);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], EVENT_NONE);
  timer_write(REG_CONTROL, 0xFFF8, 5);  // only bits 0-2 are kept
  EXPECT_EQ(asserted(), 0);
  EXPECT_EQ(timer_read16(REG_CONTROL, 5), 0);
}

TEST_F(TimerTest, CounterReadsUnitsLeftRoundedUp) {
  struct Case {
    const char *name;
    int32_t read_ts;  // started at 0 with period 2 (30 cycles)
    uint16_t units;
  };
  // Units are the cycles left divided by 15, rounded up: 16 gives 2, 15 gives 1 and 1 still gives
  // 1. At 30 the reload has already happened, so the read shows 2 and not 0.
  const Case cases[] = {
      {"30 cycles left", 0, 2}, {"16 cycles left", 14, 2}, {"15 cycles left", 15, 1},
      {"1 cycle left", 29, 1},  {"expired and reloaded", 30, 2},
  };
  for (const Case &c : cases) {
    timer_init();
    start(2, RUN, 0);
    // No timer_update comes before this read. The read takes a timestamp and accounts for the
    // elapsed cycles itself.
    EXPECT_EQ(timer_read16(REG_COUNTER, c.read_ts), c.units) << c.name;
    EXPECT_EQ(timer_read16(REG_COUNTER + 0x3E, c.read_ts), c.units) << c.name << " mirror";
  }
}

TEST_F(TimerTest, ByteReadsSelectTheHalfByAddressBitZero) {
  start(0, RUN, 0);
  EXPECT_EQ(timer_read8(REG_COUNTER, 0), 0x00);  // 65,536 units taken as 16 bits
  EXPECT_EQ(timer_read8(REG_COUNTER | 1, 0), 0x00);
  timer_write(REG_PERIOD, 0xABCD, 0);
  EXPECT_EQ(timer_read8(REG_PERIOD, 0), 0xCD);
  EXPECT_EQ(timer_read8(REG_PERIOD | 1, 0), 0xAB);
  EXPECT_EQ(timer_read16(0xF40, 0), 0);  // no register there
}

TEST_F(TimerTest, RunOffReportsNothingDueAndHoldsTheCounter) {
  start(4, RUN, 0);  // 60 cycles
  // The write at 20 must first count the 20 cycles already run, then freeze the remaining 40. 40 /
  // 15 rounds up to the 3 units read at 1000.
  timer_write(REG_CONTROL, 0, 20);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], EVENT_NONE);
  // A stopped timer answers INT_MAX here, meaning nothing is due, while its event slot holds
  // EVENT_NONE.
  EXPECT_EQ(timer_update(1000), INT_MAX);
  EXPECT_EQ(timer_read16(REG_COUNTER, 1000), 3);  // 40 cycles left when stopped
  // Starting again reloads the full period.
  timer_write(REG_CONTROL, RUN, 1000);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 1060);
}

TEST_F(TimerTest, SettingRunWhileRunningDoesNotReload) {
  start(4, RUN, 0);
  // RUN was already 1, so only the interrupt enable changes and the due time stays at 4 x 15 = 60.
  // A reload at 50 would have moved it to 110.
  timer_write(REG_CONTROL, RUN | IRQ_ENABLE, 50);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 60);
  timer_write(REG_PERIOD, 100, 55);  // a new period applies at the next reload
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 60);
  EXPECT_EQ(timer_update(60), 60 + 1500);
}

TEST_F(TimerTest, CounterWritesAndUnknownRegistersDoNotReschedule) {
  start(4, RUN, 0);
  // Plants a marker in the slot. A reschedule would replace it with the true due time, 60, so
  // finding 12345 afterwards shows that neither write touched the slot.
  events_slot_time[EVENT_TIMER] = 12345;
  timer_write(REG_COUNTER, 1, 10);
  timer_write(0xF40, 1, 10);
  EXPECT_EQ(events_slot_time[EVENT_TIMER], 12345);
  EXPECT_EQ(timer_read16(REG_PERIOD, 10), 4);
}

TEST_F(TimerTest, FrameRebaseKeepsTheDueTimeRelative) {
  start(10, RUN, 1000);  // due at 1150
  EXPECT_EQ(timer_update(1100), 1150);
  // Moves only the reference time and keeps the 50 cycles left. The update to 1100 has to come
  // first, or the 100 cycles since the start would be lost. The next due times are then 50 and 50
  // + 150.
  timer_reset_timestamp(0);  // the frame ended at 1100
  EXPECT_EQ(timer_update(49), 50);
  EXPECT_EQ(timer_update(50), 200);
}

TEST_F(TimerTest, ResetClearsRegistersAndInitClearsTheTimestampToo) {
  start(7, RUN | IRQ_ENABLE, 0);
  timer_reset();
  uint16_t control = 1, period = 1;
  timer_get_registers(&control, &period);
  EXPECT_EQ(control, 0);
  EXPECT_EQ(period, 0);
  // Either output pointer may be null, and the other value can still be requested.
  timer_get_registers(nullptr, &period);
  timer_get_registers(&control, nullptr);
  EXPECT_EQ(timer_read16(REG_COUNTER, 0), 0);
  EXPECT_EQ(timer_update(10), INT_MAX);
}

TEST_F(TimerTest, StateSectionRoundTrips) {
  start(9, RUN | IRQ_ENABLE, 0);
  timer_update(100);  // 35 cycles left
  StateBuffer stream{};
  ASSERT_TRUE(timer_save_load(&stream, 0));
  // A section is a 36-byte header followed by its variables, each stored as a length byte, the
  // name, a 4-byte size and the data. "counter" takes 1 + 7 + 4 + 4 = 16 bytes.
  EXPECT_EQ(stream.len, 36u + (1 + 7 + 4 + 4) + (1 + 6 + 4 + 2) + (1 + 7 + 4 + 2));
  EXPECT_EQ(std::memcmp(stream.data, "TIMR\0", 5), 0);
  timer_init();
  stream.pos = 0;
  // A second argument of 0 saves and a nonzero one loads. The timer was cleared and the stream
  // rewound first, so the values checked below can only come from the stream.
  ASSERT_TRUE(timer_save_load(&stream, 9365));
  EXPECT_EQ(timer_read16(REG_PERIOD, 0), 9);
  EXPECT_EQ(timer_read16(REG_CONTROL, 0), RUN | IRQ_ENABLE);
  EXPECT_EQ(timer_update(0), 35);
  state_buffer_free(&stream);
}

// A hostile state: one-unit period and a counter two billion cycles overdue. The reloads are
// counted in one step and the result is the next 15-cycle boundary.
TEST_F(TimerTest, HostileOverdueCounterResolvesInOneUpdate) {
  struct Case {
    const char *name;
    int32_t counter;
    int32_t next_due;  // timer_update (100)
  };
  // At -2^31 the counter is 8 cycles past a 15-cycle boundary, so 7 remain and the result is 100 +
  // 7. For INT32_MAX, adding 100 would overflow, and the due time stays at the limit. At -15 a
  // reload lands exactly on 0, which is due as well, so the next is 115.
  const Case cases[] = {
      {"most negative counter", INT32_MIN, 107},  // 2^31 = 143,165,576 x 15 + 8
      {"counter at the largest value", INT32_MAX, INT32_MAX},  // not due within any frame
      {"counter exactly one period overdue", -15, 115},
  };
  for (const Case &c : cases) {
    int32_t counter = c.counter;
    uint16_t period = 1, control = RUN | IRQ_ENABLE;
    // Builds the section by hand with the names and sizes the timer uses, which allows counter
    // values that normal running would not produce.
    StateVar vars[] = {{&counter, 4, STATE_SCALAR, "counter"},
                       {&period, 2, STATE_SCALAR, "period"},
                       {&control, 2, STATE_SCALAR, "control"},
                       STATE_END};
    StateBuffer stream{};
    ASSERT_TRUE(state_section_save_load(&stream, 0, vars, "TIMR", false));
    timer_init();
    // Drops the line left asserted by the previous case, so the check below sees only what this
    // update raised.
    irq_assert(IRQ_TIMER, 0);
    stream.pos = 0;
    ASSERT_TRUE(timer_save_load(&stream, 9365)) << c.name;
    // Puts the reference time at 100, so timer_update(100) adds no elapsed cycles and the result
    // depends on the loaded counter alone.
    timer_reset_timestamp(100);
    EXPECT_EQ(timer_update(100), c.next_due) << c.name;
    EXPECT_EQ(asserted(), c.counter <= 0 ? TIMER_LINE : 0) << c.name;
    state_buffer_free(&stream);
  }
}

TEST_F(TimerTest, LoadWithoutTheSectionFails) {
  StateBuffer stream{};
  uint32_t other = 1;
  StateVar vars[] = {{&other, 4, STATE_SCALAR, "x"}, STATE_END};
  // The stream is well formed but holds only an "IRQ" section, so the load finds no "TIMR" section
  // and must return false.
  ASSERT_TRUE(state_section_save_load(&stream, 0, vars, "IRQ", false));
  stream.pos = 0;
  EXPECT_FALSE(timer_save_load(&stream, 9365));
  state_buffer_free(&stream);
}

}  // namespace
