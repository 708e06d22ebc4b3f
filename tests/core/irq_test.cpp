// The interrupt controller: register layout, priority gating, level resolution and its state section.
#include "core/irq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/events.h"
#include "core/state.h"
#include "core/system.h"
#include "core/timer.h"
#include "cpu/v810.h"
#include "tests/support/v810_asm.h"

namespace {

constexpr uint32_t REG_ASSERTED = 0xE00;
constexpr uint32_t REG_MASK = 0xE40;
constexpr uint32_t REG_PRIORITY_HIGH = 0xE80;  // sources 4-7
constexpr uint32_t REG_PRIORITY_LOW = 0xEC0;   // sources 0-3

// Priority field of a source in its word: the word's first source in bits 9-11, its last in 0-2.
uint16_t priority_field(int source, int priority) {
  return uint16_t(priority << ((3 - (source & 3)) * 3));
}

class IrqTest : public ::testing::Test {
 protected:
  void SetUp() override { irq_reset(); }
  // Priorities can only be written while the mask is exactly 0x7F.
  void set_priorities(uint16_t high, uint16_t low) {
    irq_write(REG_MASK, 0x7F);
    irq_write(REG_PRIORITY_HIGH, high);
    irq_write(REG_PRIORITY_LOW, low);
  }
};

TEST_F(IrqTest, ResetValues) {
  irq_write(REG_MASK, 0x7F);
  irq_write(REG_PRIORITY_HIGH, 0xFFF);
  irq_assert(IRQ_KING, 1);
  irq_reset();
  EXPECT_EQ(irq_read16(REG_ASSERTED), 0);
  EXPECT_EQ(irq_read16(REG_MASK), 0xFFFF);
  EXPECT_EQ(irq_read16(REG_PRIORITY_HIGH), 0);
  EXPECT_EQ(irq_read16(REG_PRIORITY_LOW), 0);
  EXPECT_EQ(irq_requested_level(), -1);
}

TEST_F(IrqTest, ResetMaskKeepsEverySourceFromTheCpu) {
  for (int source = 0; source < 8; source++) irq_assert(source, 1);
  EXPECT_EQ(irq_read16(REG_ASSERTED), 0xFF);
  EXPECT_EQ(irq_requested_level(), -1);
}

TEST_F(IrqTest, RegistersAnswerAcrossTheirWholeAddressRange) {
  struct Case {
    const char *name;
    uint32_t address;
    uint16_t expected16;
  };
  set_priorities(0xABC, 0x123);
  irq_write(REG_MASK, 0x55);
  irq_assert(IRQ_VDC0, 1);
  const Case cases[] = {
      {"asserted", 0xE00, 0x08},       {"asserted mirror", 0xE3E, 0x08},
      {"mask", 0xE40, 0x55},           {"mask mirror", 0xE7C, 0x55},
      {"priority 4-7", 0xE80, 0xABC},  {"priority 4-7 mirror", 0xEBA, 0xABC},
      {"priority 0-3", 0xEC0, 0x123},  {"priority 0-3 mirror", 0xEFE, 0x123},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(irq_read16(c.address), c.expected16) << c.name;
    EXPECT_EQ(irq_read8(c.address), c.expected16 & 0xFF) << c.name << " low byte";
    EXPECT_EQ(irq_read8(c.address | 1), c.expected16 >> 8) << c.name << " high byte";
  }
}

TEST_F(IrqTest, PriorityWritesNeedTheMaskToBeExactly7F) {
  struct Case {
    const char *name;
    uint16_t mask;
    bool lands;
  };
  const Case cases[] = {
      {"0x7F unlocks", 0x7F, true}, {"0xFF is stored as 0x7F", 0xFF, true},
      {"0x7E", 0x7E, false},        {"0x00", 0x00, false},
      {"0x3F", 0x3F, false},
  };
  for (const Case &c : cases) {
    irq_reset();
    irq_write(REG_MASK, c.mask);
    irq_write(REG_PRIORITY_HIGH, 0xFFFF);
    irq_write(REG_PRIORITY_LOW, 0xFFFF);
    EXPECT_EQ(irq_read16(REG_PRIORITY_HIGH), c.lands ? 0xFFF : 0) << c.name;
    // Source 0's field is not kept: the word holds only 9 bits.
    EXPECT_EQ(irq_read16(REG_PRIORITY_LOW), c.lands ? 0x1FF : 0) << c.name;
  }
  // Straight after reset the mask is 0xFFFF, which is not 0x7F either.
  irq_reset();
  irq_write(REG_PRIORITY_HIGH, 0x111);
  EXPECT_EQ(irq_read16(REG_PRIORITY_HIGH), 0);
}

TEST_F(IrqTest, MaskWritesKeepSevenBitsAndTheAssertedRegisterIsReadOnly) {
  irq_write(REG_MASK, 0xFFFF);
  EXPECT_EQ(irq_read16(REG_MASK), 0x7F);
  irq_write(REG_ASSERTED, 0xFF);
  EXPECT_EQ(irq_read16(REG_ASSERTED), 0);
  irq_write(REG_MASK | 1, 0x12);  // byte writes go through the same register decode
  EXPECT_EQ(irq_read16(REG_MASK), 0x12);
}

TEST_F(IrqTest, EachSourceRaisesItsOwnBitAndClearsIt) {
  struct Case {
    const char *name;
    int source;
    uint16_t bit;
  };
  const Case cases[] = {
      {"source 0", 0, 0x80},      {"timer", IRQ_TIMER, 0x40}, {"source 2", 2, 0x20},
      {"ports", IRQ_PORTS, 0x10}, {"vdc0", IRQ_VDC0, 0x08},   {"king", IRQ_KING, 0x04},
      {"vdc1", IRQ_VDC1, 0x02},   {"source 7", 7, 0x01},
  };
  for (const Case &c : cases) {
    irq_reset();
    irq_assert(IRQ_VDC1, 1);  // a neighbour that must stay untouched
    irq_assert(c.source, 1);
    EXPECT_EQ(irq_read16(REG_ASSERTED), c.bit | 0x02) << c.name;
    irq_assert(c.source, 1);  // raising twice is still one line
    irq_assert(c.source, 0);
    EXPECT_EQ(irq_read16(REG_ASSERTED), c.source == IRQ_VDC1 ? 0 : 0x02) << c.name;
  }
}

TEST_F(IrqTest, LevelIsEightPlusTheHighestPendingPriority) {
  struct Case {
    const char *name;
    std::vector<int> sources;
    uint16_t mask;
    uint16_t priority_high;  // sources 4-7
    uint16_t priority_low;   // sources 0-3
    int32_t level;
  };
  const Case cases[] = {
      {"vdc0 prio 3 and vdc1 prio 5", {IRQ_VDC0, IRQ_VDC1}, 0x00,
       uint16_t(priority_field(4, 3) | priority_field(6, 5)), 0, 13},
      {"priority 0 gives level 8", {IRQ_TIMER}, 0x00, 0, 0, 8},
      {"nothing pending", {}, 0x00, 0x0FFF, 0x01FF, -1},
      {"the masked higher source does not count", {IRQ_TIMER, IRQ_PORTS}, 0x40, 0,
       uint16_t(priority_field(1, 7) | priority_field(3, 2)), 10},
      {"every pending source masked", {IRQ_KING, IRQ_TIMER}, 0x44, priority_field(5, 6), 0,
       -1},
      {"source 0 cannot be masked by a write", {0}, 0x7F, 0x0FFF, 0x01FF, 8},
      {"priority 7 is level 15", {IRQ_KING, IRQ_VDC0}, 0x00,
       uint16_t(priority_field(5, 7) | priority_field(4, 1)), 0, 15},
      {"equal priorities", {IRQ_PORTS, IRQ_VDC1}, 0x00, priority_field(6, 4),
       priority_field(3, 4), 12},
      {"source 7 in the low bits", {7}, 0x00, priority_field(7, 6), 0, 14},
  };
  for (const Case &c : cases) {
    irq_reset();
    set_priorities(c.priority_high, c.priority_low);
    irq_write(REG_MASK, c.mask);
    for (int s : c.sources) irq_assert(s, 1);
    EXPECT_EQ(irq_requested_level(), c.level) << c.name;
  }
}

TEST_F(IrqTest, LevelFollowsMaskPriorityAndDeassertion) {
  irq_write(REG_MASK, 0x00);
  irq_assert(IRQ_KING, 1);
  EXPECT_EQ(irq_requested_level(), 8);
  irq_write(REG_MASK, 0x7F);
  EXPECT_EQ(irq_requested_level(), -1);  // masking alone withdraws the request
  irq_write(REG_PRIORITY_HIGH, priority_field(5, 4));
  irq_write(REG_MASK, 0x00);
  EXPECT_EQ(irq_requested_level(), 12);
  irq_assert(IRQ_KING, 0);
  EXPECT_EQ(irq_requested_level(), -1);
}

TEST_F(IrqTest, StateSectionRoundTripsAndResolvesTheLevelAgain) {
  set_priorities(priority_field(4, 6), 0x0AB);
  irq_write(REG_MASK, 0x20);
  irq_assert(IRQ_VDC0, 1);
  irq_assert(2, 1);
  ASSERT_EQ(irq_requested_level(), 14);

  StateBuffer stream{};
  ASSERT_TRUE(irq_save_load(&stream, 0));
  // 36-byte section header, then three records of 1 + name + 4 + data bytes.
  EXPECT_EQ(stream.len, 36u + (1 + 17 + 4 + 2) + (1 + 13 + 4 + 2) + (1 + 17 + 4 + 4));
  EXPECT_EQ(std::memcmp(stream.data, "IRQ\0", 4), 0);

  irq_reset();
  stream.pos = 0;
  ASSERT_TRUE(irq_save_load(&stream, 9365));
  EXPECT_EQ(irq_read16(REG_ASSERTED), 0x28);
  EXPECT_EQ(irq_read16(REG_MASK), 0x20);
  EXPECT_EQ(irq_read16(REG_PRIORITY_HIGH), priority_field(4, 6));
  EXPECT_EQ(irq_read16(REG_PRIORITY_LOW), 0x0AB);
  EXPECT_EQ(irq_requested_level(), 14);
  state_buffer_free(&stream);
}

TEST_F(IrqTest, LoadWithoutTheSectionFails) {
  StateBuffer stream{};
  uint32_t other = 1;
  StateVar vars[] = {{&other, 4, STATE_SCALAR, "x"}, STATE_END};
  ASSERT_TRUE(state_section_save_load(&stream, 0, vars, "TIMR", false));
  stream.pos = 0;
  EXPECT_FALSE(irq_save_load(&stream, 9365));
  state_buffer_free(&stream);
}


// A program on the real CPU: it unmasks only the timer, gives it a priority, starts it and halts.
// Every interrupt vector holds a stub that records its level; the common tail records ECR and PSW
// and writes a marker to I/O, whose time the test logs.
class IrqCpuTest : public ::testing::Test {
 protected:
  struct IoWrite {
    int32_t ts;
    uint32_t address;
    uint32_t value;
  };
  static inline std::vector<IoWrite> io_log;
  static constexpr uint32_t MARK_ADDRESS = 0x700;  // ExBusReset: harmless to write
  static constexpr int32_t STOP_TS = 20000;

  static void logging_io_write16(int32_t &ts, uint32_t address, uint32_t value) {
    io_log.push_back({ts, address, value});
    io_write16(ts, address, value);
  }
  static int32_t never_due(int32_t) { return EVENT_NONE; }
  static int32_t stopping_event_handler(int32_t ts) {
    int32_t next = system_event_handler(ts);
    if (ts >= STOP_TS) v810_exit();
    return next < STOP_TS ? next : STOP_TS;
  }

  void TearDown() override { system_install_events(); }

  // Runs the program with the timer's priority, period and control value; false when the
  // assembler failed.
  bool run(int priority, uint16_t period, uint16_t control, uint16_t mask = 0x3F) {
    V810Asm a(0xFFF00000);
    a.movea(0x7F, R0, R1);
    a.out_h(R1, 0xE40, R0);  // mask exactly 0x7F: priorities may be written
    a.movea(priority << 6, R0, R1);
    a.out_h(R1, 0xEC0, R0);  // source 1's priority, bits 6-8 of the low word
    a.movea(mask, R0, R1);
    a.out_h(R1, 0xE40, R0);  // 0x3F unmasks source 1 (bit 6) only
    a.ldsr(R0, SR_PSW);      // clear NP, EP and ID; I = 0
    a.movea(period, R0, R1);
    a.out_h(R1, 0xF80, R0);
    a.movea(control, R0, R1);
    a.out_h(R1, 0xF00, R0);  // start
    a.label("idle");
    a.halt();
    a.br("idle");
    a.label("common");
    a.stsr(SR_ECR, R10);
    a.stsr(SR_PSW, R11);
    a.out_h(R12, MARK_ADDRESS, R0);
    a.label("done");
    a.halt();
    a.br("done");
    for (int level = 8; level < 16; level++) {
      a.org(0xFFFFFE00 | level << 4);
      a.mov_imm(level, R12);
      a.jr("common");
    }
    a.org(0xFFFFFFF0);
    a.jr_abs(0xFFF00000);
    std::vector<uint8_t> image = a.bios_image();
    if (image.size() != BUS_BIOS_SIZE) return false;

    io_log.clear();
    if (!v810_init()) return false;
    const uint32_t ram_at = 0, bios_at = 0xFFF00000;
    bus_state.ram = v810_map_memory(&ram_at, BUS_RAM_SIZE, 1);
    bus_state.bios = v810_map_memory(&bios_at, BUS_BIOS_SIZE, 1);
    bool mapped = bus_state.ram && bus_state.bios;
    if (mapped) {
      std::memcpy(bus_state.bios, image.data(), BUS_BIOS_SIZE);
      bus_install();
      bus_reset();
      v810_set_io_write_handlers(io_write8, logging_io_write16, nullptr);
      system_install_events();
      events_update_fn[EVENT_PORTS] = never_due;
      events_update_fn[EVENT_KING] = never_due;
      events_update_fn[EVENT_SBOX] = never_due;
      events_clear_slots();
      irq_reset();
      timer_init();
      v810_reset();
      v810_timestamp = 0;
      v810_next_event_ts = 0;
      events_sync_all(0);
      v810_run(stopping_event_handler);
    }
    v810_kill();
    bus_state.ram = nullptr;
    bus_state.bios = nullptr;
    return mapped;
  }
  static int32_t write_time(uint32_t address) {
    for (const IoWrite &w : io_log)
      if (w.address == address) return w.ts;
    return -1;
  }
};

TEST_F(IrqCpuTest, TimerInterruptIsTakenAtItsLevel) {
  struct Case {
    const char *name;
    int priority;
    int32_t level;
  };
  const Case cases[] = {
      {"priority 0", 0, 8}, {"priority 2", 2, 10}, {"priority 6", 6, 14}, {"priority 7", 7, 15}};
  for (const Case &c : cases) {
    ASSERT_TRUE(run(c.priority, 2, 0b011)) << c.name;
    ASSERT_NE(write_time(MARK_ADDRESS), -1) << c.name << ": no interrupt taken";
    EXPECT_EQ(v810_get_pr(12), uint32_t(c.level)) << c.name << ": vector";
    EXPECT_EQ(v810_get_pr(10), 0xFE00u | c.level << 4) << c.name << ": ECR";
    uint32_t psw = v810_get_pr(11);
    EXPECT_EQ((psw >> 16) & 15, uint32_t(c.level < 15 ? c.level + 1 : 15)) << c.name << ": PSW.I";
    EXPECT_EQ(irq_read16(0xE00), 0x40) << c.name << ": the line stays until acknowledged";
  }
}

// The halted CPU is woken by the expiry itself: the interrupt is taken at the cycle the counter
// runs out, start + 15 x period. From there to the marker write, with the cache off and BIOS
// reads at 2 wait cycles: the discarded fetch 2, MOV 2 + 1, JR 2 + 4 + 3, two STSR 2 + 1 each,
// and OUT.H's fetches 2 + 4 and base cycle 1 before its write: 27 cycles.
TEST_F(IrqCpuTest, TimerInterruptIsTakenWhenTheCounterExpires) {
  constexpr int32_t ENTRY_TO_MARK_CYCLES = 27;
  for (uint16_t period : {1, 2, 3, 100}) {
    ASSERT_TRUE(run(1, period, 0b011));
    int32_t start = write_time(0xF00), mark = write_time(MARK_ADDRESS);
    ASSERT_NE(start, -1);
    ASSERT_NE(mark, -1) << "period " << period;
    EXPECT_EQ(mark - start, period * 15 + ENTRY_TO_MARK_CYCLES) << "period " << period;
  }
}

TEST_F(IrqCpuTest, NoInterruptWithoutEnableOrWhileMasked) {
  ASSERT_TRUE(run(3, 2, 0b010));  // running, interrupt enable clear
  EXPECT_EQ(write_time(MARK_ADDRESS), -1);
  EXPECT_EQ(irq_read16(0xE00), 0);
  ASSERT_TRUE(run(3, 2, 0b011, 0x7F));  // enabled, but source 1 masked
  EXPECT_EQ(write_time(MARK_ADDRESS), -1);
  EXPECT_EQ(irq_read16(0xE00), 0x40);
  EXPECT_EQ(irq_requested_level(), -1);
}

}  // namespace
