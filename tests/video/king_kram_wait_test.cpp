// The extra cycles of KRAM data writes while KING's micro-program runs.
#include "video/king.h"

#include <gtest/gtest.h>

#include "tests/support/king_fixture.h"

namespace {

constexpr uint32_t KING_ADDRESS = 0x600;
constexpr uint32_t KING_DATA = 0x604;

void king_set(uint8_t ar, uint16_t value) {
  king_write16(0, KING_ADDRESS, ar);
  king_write16(0, KING_DATA, value);
}

// A 16-bit write to the data port as the bus makes it: the write, then its extra wait.
uint32_t kram_write_wait() {
  king_write16(0, KING_DATA, 0);
  return king_write_wait_cycles(KING_DATA);
}

void load_micro_program(const uint16_t (&slots)[16]) {
  king_set(0x13, 0);
  for (uint16_t s : slots) king_set(0x14, s);
}

using KingKramWaitTest = KingFixture;

// The fraction of a cycle carries from write to write and is never reset, so this case must be
// the first KRAM write with the micro-program running in its process.
TEST_F(KingKramWaitTest, FractionsCarryFromWriteToWrite) {
  uint16_t nops[16];
  for (uint16_t &s : nops) s = 0x100;
  load_micro_program(nops);
  king_set(0x15, 1);
  king_write16(0, KING_ADDRESS, 0x0E);
  uint32_t waits[6];
  for (uint32_t &w : waits) w = kram_write_wait();
  const uint32_t expected[6] = {3, 3, 3, 3, 3, 4};  // 816/256 cycles each from a zero fraction
  for (int i = 0; i < 6; i++) EXPECT_EQ(waits[i], expected[i]) << "write " << i;
}

TEST_F(KingKramWaitTest, WaitDependsOnTheSlotsInUse) {
  struct Case {
    const char *name;
    uint16_t bgmode;
    int used_slots;
    uint16_t used_slot_word;
    uint32_t wait_256ths;
  } cases[] = {
      {"no slot", 0x0000, 0, 0, 816},
      {"one slot", 0x0000, 1, 0x0000, 816 + 140},
      {"two slots", 0x0000, 2, 0x0000, 816 + 624},
      {"three slots", 0x0000, 3, 0x0000, 411 * 3 + 618},
      {"fifteen slots", 0x0000, 15, 0x0000, 411 * 15 + 618},
      {"all sixteen", 0x0000, 16, 0x0000, 7196},
      {"BG0 in mode 3, one slot", 0x0003, 1, 0x0000, 816 + 67},
      {"BG0 in mode 3, four slots", 0x0003, 4, 0x0000, 816 + 625},
      {"BG2 in mode 5, twelve slots", 0x0500, 12, 0x0080, 816 + 662},
      {"BG2 in mode 5 but the slots name BG1", 0x0500, 5, 0x0040, 411 * 5 + 618},
      {"mode 2 is not deep", 0x0002, 2, 0x0000, 816 + 624},
  };
  for (const Case &c : cases) {
    uint16_t slots[16];
    for (int i = 0; i < 16; i++) slots[i] = i < c.used_slots ? c.used_slot_word : 0x100;
    king_set(0x15, 0);
    king_set(0x10, c.bgmode);
    load_micro_program(slots);
    king_set(0x15, 1);
    king_write16(0, KING_ADDRESS, 0x0E);
    // Over 256 writes the carried fraction returns to where it started: the sum is the wait.
    uint32_t total = 0;
    for (int i = 0; i < 256; i++) total += kram_write_wait();
    EXPECT_EQ(total, c.wait_256ths) << c.name;
  }
}

TEST_F(KingKramWaitTest, NoWaitUnlessAKramDataWriteWhileTheProgramRuns) {
  king_set(0x15, 0);
  king_write16(0, KING_ADDRESS, 0x0E);
  EXPECT_EQ(kram_write_wait(), 0u) << "micro-program stopped";
  king_set(0x15, 1);
  king_write16(0, KING_ADDRESS, 0x0D);
  EXPECT_EQ(king_write_wait_cycles(KING_DATA), 0u) << "another register";
  king_write16(0, KING_ADDRESS, 0x0E);
  EXPECT_EQ(king_write_wait_cycles(KING_ADDRESS), 0u) << "the address register";
  EXPECT_EQ(king_read_wait_cycles(), 0u);
}

}  // namespace
