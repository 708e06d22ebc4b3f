// The interrupt controller: register layout, priority gating, level resolution and its state section.
#include "core/irq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/state.h"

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

}  // namespace
