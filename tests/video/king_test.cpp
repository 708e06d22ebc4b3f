// KING's register file: read-back masks, the KRAM ports and their increments, the ADPCM and
// RAINBOW fetches, the status register, the interrupt line and the "KING"/"VCE" sections.
#include "video/king.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/events.h"
#include "core/irq.h"
#include "cpu/v810.h"
#include "core/state.h"
#include "tests/support/king_fixture.h"
#include "video/king_internal.h"
#include "video/vce.h"
#include "video/vce_internal.h"

namespace {

// Checks KING through its two ports: a write to 0x600 chooses a register and 0x604 moves its data,
// with address bit 1 choosing the upper half. The helpers do this at timestamp 0, so register
// tests leave the line timing alone, and results are read back through the port or taken from the
// fields of king. Fetch tests fill KRAM through the write port and then call the fetch functions
// directly. The last two tests send the state through a buffer with a reset between save and load.
constexpr uint32_t KING_ADDRESS = 0x600;
constexpr uint32_t KING_DATA = 0x604;
constexpr uint32_t UPPER = 0x002;
constexpr uint16_t IRQ_KING_BIT = 1 << (7 - IRQ_KING);

void king_select(uint8_t ar) { king_write16(0, KING_ADDRESS, ar); }
// The register stays selected afterwards, and its number shows in the low 7 bits of the status
// word.
void king_set(uint8_t ar, uint16_t value, bool upper = false) {
  king_select(ar);
  king_write16(0, KING_DATA | (upper ? UPPER : 0), value);
}
// Sends two separate writes, lower half first: 0x00040100 goes out as 0x0100 and then 0x0004.
void king_set32(uint8_t ar, uint32_t value) {
  king_set(ar, uint16_t(value));
  king_set(ar, uint16_t(value >> 16), true);
}
// Not a plain peek: reading 0x0E moves the KRAM read address and reading 0x53 clears the ADPCM
// status.
uint32_t king_get(uint8_t ar, bool upper = false) {
  king_select(ar);
  return king_read16(0, KING_DATA | (upper ? UPPER : 0)) & 0xFFFF;
}
// C++ leaves the order of the two reads open, so this suits registers that a read does not change,
// such as the KRAM addresses 0x0C and 0x0D.
uint32_t king_get32(uint8_t ar) { return king_get(ar) | king_get(ar, true) << 16; }
// Reading the status clears pending raster and subchannel interrupts, so a test that looks at
// several bits keeps one result in a variable.
uint16_t king_status() { return uint16_t(king_read16(0, KING_ADDRESS)); }
bool king_irq_line() { return (irq_read16(0xE00) & IRQ_KING_BIT) != 0; }

using KingTest = KingFixture;

TEST_F(KingTest, RegistersReadBackWhatTheirMasksKeep) {
  // Registers that read 0 whatever is written are checked by their effect elsewhere.
  struct Case {
    const char *name;
    uint8_t ar;
    uint16_t low, high;            // written to the lower, then the upper half
    uint32_t read_low, read_high;  // then read back from each half
  } cases[] = {
      {"KRAMRA", 0x0C, 0x1234, 0xFFFF, 0x1234, 0xFFFF},
      {"KRAMWA", 0x0D, 0xFFFF, 0x8001, 0xFFFF, 0x8001},
      {"PageSetting", 0x0F, 0x1111, 0xABCD, 0x1111, 0x1111},
      {"bgmode: upper writes do nothing", 0x10, 0x4321, 0xFFFF, 0x4321, 0},
      {"MPROGControl", 0x15, 0xFFFF, 0x0000, 1, 1},
      {"priority", 0x12, 0xFFFF, 0xFFFF, 0, 0},
      {"RAINBOWKRAMA", 0x41, 0xFFFF, 0xFFFF, 0, 0},
      {"unused 0x70", 0x70, 0xFFFF, 0xFFFF, 0, 0},
  };
  for (const Case &c : cases) {
    // Writes both halves before reading either, so an upper write that spilled into the lower half
    // would show.
    king_set(c.ar, c.low);
    king_set(c.ar, c.high, true);
    EXPECT_EQ(king_get(c.ar), c.read_low) << c.name;
    EXPECT_EQ(king_get(c.ar, true), c.read_high) << c.name;
  }
}

TEST_F(KingTest, WritesAreMaskedToTheirFields) {
  struct Case {
    const char *name;
    uint8_t ar;
    uint16_t value;
    // Fields differ in width, so a case carries an address and a size; copying into a zeroed
    // uint32_t gives the value on a little-endian host. Masks also differ between layers: BG0
    // keeps 11 bits of X scroll and BG3 keeps 10.
    const void *field;
    uint32_t size, expected;
  } cases[] = {
      {"BGScrollMode", 0x16, 0xFFFF, &king->BGScrollMode, 2, 0xF},
      {"BGBATAddr 2", 0x28, 0xFFFF, &king->BGBATAddr[2], 1, 0xFF},
      {"BGCGAddr 3", 0x2B, 0x1234, &king->BGCGAddr[3], 1, 0x34},
      {"BGSize 0", 0x2C, 0xFFFF, &king->BGSize[0], 2, 0xFFFF},
      {"BGSize 3", 0x2F, 0xFFFF, &king->BGSize[3], 2, 0xFF},
      {"BGXScroll 0", 0x30, 0xFFFF, &king->BGXScroll[0], 2, 0x7FF},
      {"BGYScroll 2", 0x35, 0xFFFF, &king->BGYScroll[2], 2, 0x3FF},
      {"BGXScroll 3", 0x36, 0xFFFF, &king->BGXScroll[3], 2, 0x3FF},
      {"BGAffinCenterY", 0x3D, 0x8001, &king->BGAffinCenterY, 2, 0x8001},
      {"RAINBOWTransferControl", 0x40, 0xFFFF, &king->RAINBOWTransferControl, 2, 3},
      {"RAINBOWTransferStartPosition", 0x42, 0xFFFF, &king->RAINBOWTransferStartPosition, 2, 0x1FF},
      {"RAINBOWTransferBlockCount", 0x43, 0xFFFF, &king->RAINBOWTransferBlockCount, 2, 0x1F},
      {"RasterIRQLine", 0x44, 0xFFFF, &king->RasterIRQLine, 2, 0x1FF},
      {"ADPCMSAL 1", 0x5C, 0xFFFF, &king->ADPCMSAL[1], 2, 0x3FF},
      {"ADPCMIntermediateAddress 0", 0x5A, 0xFFFF, &king->ADPCMIntermediateAddress[0], 2, 0xFFF},
      {"MPROGAddress", 0x13, 0xFFFF, &king->MPROGAddress, 2, 0xF},
  };
  for (const Case &c : cases) {
    king_set(c.ar, c.value);
    uint32_t got = 0;
    std::memcpy(&got, c.field, c.size);
    EXPECT_EQ(got, c.expected) << c.name;
    // Writes 0 to the upper half, a value that would wipe the field if that half reached it.
    king_set(c.ar, 0, true);
    std::memcpy(&got, c.field, c.size);
    EXPECT_EQ(got, c.expected) << c.name << ": the upper half stores nothing new";
  }
  // KRAM_Mode takes bit 0 from either half whenever the value differs from the stored byte.
  king_set(0x61, 0xFFFF);
  EXPECT_EQ(king->KRAM_Mode, 1);
  king_set(0x61, 0x0001, true);
  EXPECT_EQ(king->KRAM_Mode, 1);
  // The stored byte is 1 here. 0x0002 differs from it, so it is taken, and its clear bit 0 gives
  // 0.
  king_set(0x61, 0x0002, true);
  EXPECT_EQ(king->KRAM_Mode, 0);
  // These addresses are 18 bits wide and take both halves, 16 bits from the lower and 2 from the
  // upper, so they do not fit the table above.
  king_set32(0x41, 0xFFFFFFFF);
  EXPECT_EQ(king->RAINBOWKRAMA, 0x3FFFFu);
  king_set32(0x5D, 0xFFFFFFFF);
  EXPECT_EQ(king->ADPCMEndAddress[1], 0x3FFFFu);
}

TEST_F(KingTest, KramPortsReadAndWriteWithTheirIncrements) {
  // In a port address bits 0-17 are the word, bits 18-27 a signed increment and bit 31 the page.
  // 0x00040100 is word 0x100 with increment 1, so three writes end at 0x103.
  king_set32(0x0D, 0x00040000 | 0x100);  // write port: increment +1, word 0x100
  for (uint16_t v : {0x1111, 0x2222, 0x3333}) king_set(0x0E, v);
  EXPECT_EQ(king_get32(0x0D), 0x00040103u);
  // Increment 2 skips word 0x101: the reads return words 0x100 and 0x102, and the address ends at
  // 0x104. The upper-half read moves it like the lower one.
  king_set32(0x0C, 0x00080100);  // read port: increment +2
  EXPECT_EQ(king_get(0x0E), 0x1111u);
  EXPECT_EQ(king_get(0x0E, true), 0x3333u) << "either half reads the data port";
  EXPECT_EQ(king_get32(0x0C), 0x00080104u);

  // Page 1 through bit 31, separate from page 0.
  king_set32(0x0D, 0x80000100);
  king_set(0x0E, 0xBEEF, true);
  EXPECT_EQ(king->KRAM[1][0x100], 0xBEEF);
  EXPECT_EQ(king->KRAM[0][0x100], 0x1111);
  king_set32(0x0C, 0x80000100);
  EXPECT_EQ(king_get(0x0E), 0xBEEFu);
}

TEST_F(KingTest, KramPortAddressesWrapInsideTheirHalf) {
  // Bit 17 picks the half and stays put while the 17 bits below it wrap. With 0x0FFC0000 the
  // increment field is 0x3FF, or -1, and word 0 becomes 0x1FFFF. With 0x08000100 the field is
  // 0x200, or -512, and 0x100 - 0x200 wraps to 0x1FF00.
  struct Case {
    const char *name;
    uint32_t before, after;
  } cases[] = {
      {"-1 from word 0 of half 0", 0x0FFC0000, 0x0FFDFFFF},
      {"-1 from word 0 of half 1 of page 1", 0x8FFE0000, 0x8FFFFFFF},
      {"+1 from the top of half 0", 0x0005FFFF, 0x00040000},
      {"+1 from the top of half 1", 0x0007FFFF, 0x00060000},
      {"+511 at 0x1FE00", 0x07FDFE00, 0x07FDFFFF},
      {"-512", 0x08000100, 0x0801FF00},
      {"increment 0 stays", 0x80020123, 0x80020123},
      {"bits 28-31 never change", 0x70040005, 0x70040006},
  };
  for (const Case &c : cases) {
    king_set32(0x0C, c.before);
    // The value does not matter; the read is made for its step of the address.
    king_get(0x0E);
    EXPECT_EQ(king_get32(0x0C), c.after) << c.name << " (read port)";
    king_set32(0x0D, c.before);
    king_set(0x0E, 0x5A5A);
    EXPECT_EQ(king_get32(0x0D), c.after) << c.name << " (write port)";
  }
}

TEST_F(KingTest, CatchUpBeforeTheFirstResetIsSafe) {
  // Replaces the fixture's KING with a new one that has had no king_reset.
  king_close();
  ASSERT_TRUE(king_init(nullptr, nullptr));
  const int32_t next = king_update(5000);
  EXPECT_GT(next, 5000);
  EXPECT_EQ((vce_read(0x300) >> 5) & 0x1FF, 4) << "1 + 3 x 1,365 cycles into the timing";
  king_reset(5000);
}

TEST_F(KingTest, AccessesCatchUpTheTimingAndRescheduleKing) {
  // Empties the slots and the CPU's next event time, so the times checked below come from KING's
  // own rescheduling.
  events_clear_slots();
  v810_next_event_ts = EVENT_NONE;
  // Line 2 starts at cycle 1,366; its display phase runs from 1,659 to 2,683.
  king_read16(2000, KING_ADDRESS);
  EXPECT_EQ(king->lastts, 2000);
  EXPECT_EQ(events_slot_time[EVENT_KING], 2683);
  EXPECT_EQ(v810_next_event_ts, 2683);
  king_write16(2500, KING_ADDRESS, 0x12);
  EXPECT_EQ(king->lastts, 2000) << "the address register does not catch up";
  king_write16(2600, KING_DATA, 0x0);
  EXPECT_EQ(king->lastts, 2600);
  EXPECT_EQ(events_slot_time[EVENT_KING], 2683);
  king_read16(2683, KING_DATA);
  EXPECT_EQ(events_slot_time[EVENT_KING], 2683 + 48) << "the end-of-display phase";
  events_clear_slots();
}

TEST_F(KingTest, ResetFillsKramWithOnes) {
  // One word is checked in each page, because the pages are separate arrays; bit 31 selects page
  // 1.
  king_set32(0x0C, 0x80012345);
  EXPECT_EQ(king_get(0x0E), 0xFFFFu);
  king_set32(0x0C, 0x00000000);
  EXPECT_EQ(king_get(0x0E), 0xFFFFu);
}

TEST_F(KingTest, MicroProgramSlotsFillInOrderAndWrap) {
  // Starting at slot 14, three writes fill 14, 15 and, with the index wrapped at 16, slot 0; the
  // address is left at 1.
  king_set(0x13, 14);
  for (uint16_t v : {0x0100, 0x0101, 0x0102}) king_set(0x14, v);
  EXPECT_EQ(king->MPROGData[14], 0x0100);
  EXPECT_EQ(king->MPROGData[15], 0x0101);
  EXPECT_EQ(king->MPROGData[0], 0x0102);
  EXPECT_EQ(king->MPROGAddress, 1);
  king_set(0x14, 0x7777, true);
  EXPECT_EQ(king->MPROGData[1], 0) << "the upper half writes no slot";
  // Both registers read 0 although the address is 1 and slots are filled, so a program cannot read
  // its micro-program back.
  EXPECT_EQ(king_get(0x13), 0u);
  EXPECT_EQ(king_get(0x14), 0u);
}

TEST_F(KingTest, Bg0ModeChangesRehomeTheFetchOnlyBetweenDrawnModes) {
  // The low four bits of bgmode belong to BG0. A write clears the flag when they change from one
  // non-zero value to another; 0x21 to 0x51 leaves them at 1, and a 0 on either side keeps the
  // flag.
  struct Case {
    const char *name;
    uint16_t from, to;
    bool rehomed_after;
  } cases[] = {
      {"mode 0 to 3 keeps it", 0x0000, 0x0003, true},
      {"mode 1 to 3 clears it", 0x0001, 0x0003, false},
      {"mode 3 to 0 keeps it", 0x0003, 0x0000, true},
      {"tile bit only: 0x1 to 0x9 clears it", 0x0001, 0x0009, false},
      {"BG1 changes only", 0x0021, 0x0051, true},
      {"same mode", 0x0002, 0x0002, true},
  };
  for (const Case &c : cases) {
    king_set(0x10, c.from);
    king_set(0x21, 0x00);  // a CG address write of BG0 sets it again
    ASSERT_TRUE(king->BG0FetchRehomed) << c.name;
    king_set(0x10, c.to);
    EXPECT_EQ(king->BG0FetchRehomed, c.rehomed_after) << c.name;
  }
  king_set(0x10, 0x0001);
  king_set(0x10, 0x0002);
  ASSERT_FALSE(king->BG0FetchRehomed);
  king_set(0x21, 0x55, true);
  EXPECT_TRUE(king->BG0FetchRehomed) << "an upper-half write keeps the address but still rehomes";
  EXPECT_EQ(king->BGCGAddr[0], 0x00);
}

TEST_F(KingTest, AddressRegisterKeepsSevenBitsAndIgnoresItsUpperHalf) {
  king_write16(0, KING_ADDRESS, 0xFFD5);
  EXPECT_EQ(king_status() & 0x7F, 0x55);
  king_write16(0, KING_ADDRESS | UPPER, 0x12);
  EXPECT_EQ(king_status() & 0x7F, 0x55);
  king_write8(0, KING_ADDRESS | 1, 0x33);  // the byte lands in the high byte: AR = 0
  EXPECT_EQ(king_status() & 0x7F, 0);
  king_write8(0, KING_ADDRESS, 0x0D);
  EXPECT_EQ(king_status() & 0x7F, 0x0D);
  // A byte at an odd address fills bits 8-15 and leaves the low byte 0, so register 0x0D gets
  // 0x1200. king_get then keeps 0x0D selected for the byte reads below.
  king_write8(0, KING_DATA | 1, 0x12);  // high byte of the write port
  EXPECT_EQ(king_get(0x0D), 0x1200u);
  EXPECT_EQ(king_read8(0, KING_DATA | 1), 0x12u);
  EXPECT_EQ(king_read8(0, KING_DATA) & 0xFF, 0x00u) << "the CPU keeps the low byte";
}

TEST_F(KingTest, AdpcmFetchWalksKramAndSignalsTheEnd) {
  king_set32(0x0F, 0x0100);  // ADPCM in page 1
  // Page 1 with increment 1 from the next-to-last word of half 0, so the three values land in
  // words 0x1FFFE, 0x1FFFF and 0.
  king_set32(0x0D, 0x80040000 | 0x1FFFE);
  king_set(0x0E, 0xA001);
  king_set(0x0E, 0xA002);
  king_set(0x0E, 0xA003);  // wraps to word 0 of the half
  king_set(0x58, 0x1FF);   // start 0x1FF00 ... ignored below, the play address is set directly
  king_set32(0x59, 0x1FFFF);
  king_set(0x51, 0x0002);  // interrupt at the end, no loop
  king->ADPCMPlayAddress[0] = 0x1FFFE;
  // Set in the field because a rising edge on register 0x50 would load the play address from the
  // start register and undo the line above.
  king->ADPCMControl = 1;
  EXPECT_EQ(king_adpcm_fetch(0), 0xA001);
  EXPECT_EQ(king->ADPCMStatus[0], 0);
  EXPECT_FALSE(king_irq_line());
  // The end is compared with the word just fetched, so the word at the end address is still
  // delivered before the channel stops.
  EXPECT_EQ(king_adpcm_fetch(0), 0xA002) << "word 0x1FFFF, the end address";
  EXPECT_EQ(king->ADPCMPlayAddress[0], 0u) << "the play address wraps inside its half";
  EXPECT_EQ(king->ADPCMStatus[0] & 1, 1);
  EXPECT_EQ(king->ADPCMControl & 1, 0) << "without loop the channel stops";
  EXPECT_TRUE(king_irq_line());
  EXPECT_TRUE(king_status() & (1 << 10));
  // Reading 0x53 clears the status behind bit 10 and lowers the interrupt line with it.
  EXPECT_EQ(king_get(0x53), 0x1u);
  EXPECT_EQ(king_get(0x53), 0x0u) << "reading the status clears it";
  EXPECT_FALSE(king_status() & (1 << 10));
  EXPECT_FALSE(king_irq_line());
}

TEST_F(KingTest, AdpcmLoopsAndReportsTheIntermediateAddress) {
  // The start register counts in units of 0x100 words and the intermediate one in units of 64, so
  // 2 and 8 both mean 0x200.
  king_set(0x5C, 0x002);    // channel 1 start 0x200
  king_set32(0x5D, 0x203);  // end
  king_set(0x5E, 0x8);      // intermediate 8 * 64 = 0x200
  king_set(0x52, 0x0005);   // loop, interrupt at the intermediate address
  king_set(0x50, 0x0002);   // start: play address = start
  EXPECT_EQ(king->ADPCMPlayAddress[1], 0x200u);
  // Four fetches cover 0x200 to 0x203 and loop. Neither the fetch at the start nor the jump back
  // reports the intermediate address 0x200; a step from 0x1FF into it does, which is why the play
  // address is set to 0x1FF below.
  for (int i = 0; i < 4; i++) king_adpcm_fetch(1);
  EXPECT_EQ(king->ADPCMPlayAddress[1], 0x200u) << "looped to the start";
  EXPECT_EQ(king->ADPCMControl & 2, 2);
  EXPECT_EQ(king->ADPCMStatus[1], 1);
  EXPECT_FALSE(king_irq_line()) << "no interrupt at the end without mode bit 1";
  king->ADPCMPlayAddress[1] = 0x1FF;
  king_adpcm_fetch(1);
  // Channel 1's status sits two bits up: end 1 << 2 plus intermediate 2 << 2 makes 0xC. The end
  // bit is still there because nothing has read 0x53 since the loop.
  EXPECT_EQ(king_get(0x53), 0xCu) << "channel 1 end and intermediate bits";
  king_set(0x52, 0x0004);
  king->ADPCMPlayAddress[1] = 0x1FF;
  king_adpcm_fetch(1);
  EXPECT_TRUE(king_irq_line());
  king_set(0x50, 0x0002);  // no rising edge: the play address stays
  EXPECT_EQ(king->ADPCMPlayAddress[1], 0x200u);
}

TEST_F(KingTest, RainbowFetchReadsBytesLowFirstFromItsPage) {
  king_set32(0x0F, 0x1000);
  // A decoy in the other half: byte position 0x7FFFE, if not cut to 18 bits, would reach word
  // 0x3FFFF and return 0x2211.
  king_set32(0x0D, 0x80040000 | 0x3FFFF);
  king_set(0x0E, 0x2211);
  king->RAINBOWKRAMReadPos = 0x7FFFE & 0x3FFFF;  // byte 0x3FFFE: word 0x1FFFF
  king_set32(0x0D, 0x80040000 | 0x1FFFF);
  king_set(0x0E, 0x4433);
  EXPECT_EQ(king_rainbow_fetch(), 0x33);
  EXPECT_EQ(king_rainbow_fetch(), 0x44);
  EXPECT_EQ(king->RAINBOWKRAMReadPos, 0u) << "the byte position wraps at 0x40000";
}

TEST_F(KingTest, StatusRegisterReportsAndClearsInterrupts) {
  king->RasterIRQPending = true;
  king->SubChannelInterrupt = true;
  king->CDInterrupt = true;
  king_select(0x22);
  uint16_t s = king_status();
  EXPECT_EQ(s & 0x7F, 0x22);
  // The mask 0x7C00 covers bits 10-14. The first read takes raster (11) and subchannel (12) away,
  // while the CD interrupt (14) stays for the second read.
  EXPECT_EQ(s & 0x7C00, (1 << 11) | (1 << 12) | (1 << 14));
  s = king_status();
  EXPECT_EQ(s & 0x7C00, 1 << 14) << "raster and subchannel interrupts clear when read";
  king->DMAInterrupt = true;
  king->DMAStatus = 2;
  s = king_status();
  EXPECT_EQ(s & 0x7C00, 1 << 13) << "a DMA end interrupt shows bit 13 and hides bit 14";
  king->SubChannelBuf = 0xA5;
  EXPECT_EQ(king_read16(0, KING_ADDRESS | UPPER) & 0xFF00, 0xA500u);
}

TEST_F(KingTest, RainbowControlWriteClearsTheRasterInterrupt) {
  king->RasterIRQPending = true;
  king->RAINBOWBlockCount = 5;
  // Setting the pending flag by hand does not touch the interrupt controller, so the line is
  // raised separately; the register write must lower both.
  irq_assert(IRQ_KING, 1);
  king_set(0x40, 0x0003, true);
  EXPECT_FALSE(king->RasterIRQPending);
  EXPECT_FALSE(king_irq_line());
  EXPECT_EQ(king->RAINBOWBlockCount, 5u) << "an upper-half write leaves the transfer alone";
  king_set(0x40, 0x0002);
  EXPECT_EQ(king->RAINBOWBlockCount, 0u);
}

TEST_F(KingTest, SectionsSaveAndLoadEveryRegister) {
  // The single KRAM write below moves the port on to 0x1235, which the check after the load
  // expects.
  king_set32(0x0D, 0x80040000 | 0x1234);
  king_set(0x0E, 0x4321);
  king_set(0x12, 0x0ABC);
  king_set(0x2C, 0x7766);
  vce_write(0x300, 1);
  vce_write(0x304, 0x20);
  vce_write(0x300, 2);
  // 0x9988 packs Y in the high byte and U and V in a nibble each; a nibble 8 widens to 0x80, which
  // gives 0x998080.
  vce_write(0x304, 0x9988);
  vce_write(0x300, 13);
  vce_write(0x304, 0x5555);

  StateBuffer stream;
  ASSERT_TRUE(king_save_load(&stream, 0));
  const uint32_t saved_len = stream.len;
  // Wipes KRAM between save and load, so the 0x4321 found later must come from the stream.
  king_reset(0);
  EXPECT_EQ(king->KRAM[1][0x1234], 0xFFFF);
  stream.pos = 0;
  ASSERT_TRUE(king_save_load(&stream, 9365));
  EXPECT_EQ(stream.len, saved_len);
  EXPECT_EQ(king->KRAM[1][0x1234], 0x4321);
  EXPECT_EQ(king_get32(0x0D), 0x80041235u);
  EXPECT_EQ(king->priority, 0x0ABC);
  EXPECT_EQ(king->BGSize[0], 0x7766);
  EXPECT_EQ(vce_palette_to_argb(0x20), vce_yuv_to_argb(0x998080));
  vce_write(0x300, 13);
  EXPECT_EQ(vce_read(0x304), 0x5555);
  EXPECT_EQ(vce.palette_cache[0x20], 0x998080u) << "the palette cache is rebuilt after a load";
  state_buffer_free(&stream);
}

TEST_F(KingTest, HostileIndicesInAStateAreBroughtIntoRange) {
  // Puts indices and counters far outside their arrays and phases. The save carries them into the
  // stream, and the load has to bring them into range.
  king->MPROGAddress = 0xFFFF;
  king->AR = 0xFF;
  king->scsicd_ne = -100;
  vce.AR = 0xFF;
  vce.palette_rw_offset = 0xFFFF;
  vce.HPhase = -7;
  vce.HPhaseCounter = -1000000;
  vce.clock_divider = 1 << 30;
  vce.vdc_lb_pos = 0x7FFFFFFF;
  vce.raster_counter = 100000;
  vce.dot_clock = true;
  StateBuffer stream;
  ASSERT_TRUE(king_save_load(&stream, 0));
  king_reset(0);
  stream.pos = 0;
  ASSERT_TRUE(king_save_load(&stream, 9365));
  EXPECT_LT(king->MPROGAddress, 16);
  EXPECT_LT(king->AR, 0x80);
  EXPECT_LT(vce.AR, 0x20);
  EXPECT_LT(vce.palette_rw_offset, 0x200);
  EXPECT_GE(vce.HPhase, 0);
  EXPECT_LT(vce.HPhase, 4);
  EXPECT_GE(vce.HPhaseCounter, 1);
  EXPECT_LE(vce.HPhaseCounter, 1024);
  EXPECT_EQ(vce.ratio, 3);
  // With dot_clock set a dot clock lasts 3 CPU cycles, so the carried remainder has to end up
  // below 3.
  EXPECT_LT(vce.clock_divider, vce.ratio);
  EXPECT_LT(vce.vdc_lb_pos, 512);
  EXPECT_LE(vce.raster_counter, 262);
  // The machine keeps working: micro-program and palette writes land inside their arrays and the
  // line timing ends a frame within one frame's length.
  king_set(0x14, 0x1234);
  vce_write(0x300, 2);
  vce_write(0x304, 0x1234);
  int32_t ts = 0;
  // One line more than the longest frame of 263, because the restored position may be anywhere in
  // a line. The + 1 in the loop moves time past the event just returned.
  const int32_t limit = 264 * 1365;
  bool wrapped = false;
  while (ts < limit && !wrapped) {
    ts = king_update(ts + 1);
    wrapped = vce.raster_counter == 0;
  }
  EXPECT_TRUE(wrapped);
  state_buffer_free(&stream);
}

}  // namespace
