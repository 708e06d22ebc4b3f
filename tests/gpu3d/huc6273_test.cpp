// The 3D chip's shell: register map and power-on values, the texture windows, FIFO intake, the
// command-list runner, the timed status bits, MiscStatus, soft reset and the frame-start swap.
#include "gpu3d/huc6273.h"

#include <gtest/gtest.h>

#include "core/bus.h"
#include "core/system.h"
#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

constexpr uint16_t TE_DONE = 0x0020, PE_DONE = 0x0040, LIST_DONE = 0x0080, READ_BACK_READY = 0x0400;

// Both corners are inclusive: (0, 0)-(39, 24) covers 40 x 25 = 1000 pixels, and equal corners give
// one pixel. A negative depth travels as its two's complement word.
std::vector<uint16_t> fill(int x0, int y0, int x1, int y1, uint16_t colour, int16_t depth) {
  return {header(10, 0, 7), uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1), colour,
          uint16_t(depth)};
}

TEST_F(Huc6273Test, RegistersReadTheirPowerOnValuesAndWhatIsWritten) {
  struct Case {
    const char *name;
    uint32_t offset;
    bool write_first;
    uint16_t written, expected;
  } cases[] = {
      {"FIFO free words, nothing queued", 0x00, false, 0, 32},
      {"FIFO free words at 0x02", 0x02, false, 0, 32},
      {"FIFOControl power-on", 0x04, false, 0, 0x0205},
      {"InterruptStatus power-on", 0x10, false, 0, 0x2820},
      {"ErrorStatus power-on", 0x2A, false, 0, 0x0011},
      {"SPWindowX right power-on", 0x24, false, 0, 0x00FF},
      {"SPWindowY bottom power-on", 0x26, false, 0, 0x00EF},
      {"StatusControl reads a constant", 0x2E, false, 0, 0x0601},
      {"acknowledge reads 0", 0x0E, false, 0, 0},
      {"an unlisted register reads 0", 0x34, false, 0, 0},
      {"CMTBankSelect keeps 5 bits", 0x06, true, 0xFFFF, 0x001F},
      {"CMTStartAddress is even", 0x08, true, 0x1235, 0x1234},
      {"InterruptMask stored", 0x0C, true, 0xA5A5, 0xA5A5},
      {"ReadBack stored", 0x12, true, 0x1357, 0x1357},
      {"HorizontalTiming stored", 0x14, true, 0x0102, 0x0102},
      {"SCTAddress stored", 0x18, true, 0x0789, 0x0789},
      {"CDResult second word", 0x1E, true, 0x4321, 0x4321},
      {"SPWindowY top", 0x22, true, 0x0011, 0x0011},
      {"ErrorStatus ignores writes", 0x2A, true, 0x1234, 0x0011},
      {"DisplayControl stored", 0x2C, true, 0x0280, 0x0280},
      {"RasterHit stored", 0x3C, true, 0x00F0, 0x00F0},
      {"MemoryTest stored", 0x42, true, 0xBEEF, 0xBEEF},
      {"Results word 5", 0x6A, true, 0x5555, 0x5555},
      {"register bit 0 is ignored", 0x43, true, 0x7777, 0x7777},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Starting the chip again for each case keeps a write in one row from changing the power-on
    // value another row expects.
    ASSERT_TRUE(huc6273_init());
    if (c.write_first) write(c.offset, c.written);
    EXPECT_EQ(read(c.offset), c.expected);
  }
}

TEST_F(Huc6273Test, EightBitReadsTakeTheHalfOfTheWord) {
  write(0x3C, 0xA1B2);
  // The even address gives the low byte and the odd one the high byte, so 0xA1B2 reads as 0xB2,
  // then 0xA1.
  EXPECT_EQ(huc6273_read8(WINDOW + 0x3C), 0xB2);
  EXPECT_EQ(huc6273_read8(WINDOW + 0x3D), 0xA1);
}

TEST_F(Huc6273Test, TheRawWindowFallsBackToTheSharedCommandMemory) {
  write(CMT_BANK_SELECT, 3);
  write(RAW_WINDOW + 2 * 0x123, 0x4567);
  EXPECT_EQ(read(RAW_WINDOW + 2 * 0x123), 0x4567);
  write(CMT_BANK_SELECT, 4);  // never written in bank 4: the shared copy shows
  EXPECT_EQ(read(RAW_WINDOW + 2 * 0x123), 0x4567);
  // This write replaces bank 4's word and the shared copy, so bank 3 can still read 0x4567 only
  // from its own storage.
  write(RAW_WINDOW + 2 * 0x123, 0x1111);
  write(CMT_BANK_SELECT, 3);  // bank 3 keeps its own word
  EXPECT_EQ(read(RAW_WINDOW + 2 * 0x123), 0x4567);
  EXPECT_EQ(read(RAW_WINDOW + 2 * 0x124), 0);
}

TEST_F(Huc6273Test, TheUnpackedWindowReadsZeroUntilWritten) {
  write(CMT_BANK_SELECT, 7);
  EXPECT_EQ(read(UNPACKED_WINDOW + 2 * 0xFFFF), 0);
  write(UNPACKED_WINDOW + 2 * 0xFFFF, 0xFEDC);
  EXPECT_EQ(read(UNPACKED_WINDOW + 2 * 0xFFFF), 0xFEDC);
  write(CMT_BANK_SELECT, 6);
  // Unlike the raw window, the unpacked window has no shared copy behind it, so a word written in
  // bank 7 does not show in bank 6.
  EXPECT_EQ(read(UNPACKED_WINDOW + 2 * 0xFFFF), 0);
}

TEST_F(Huc6273Test, TheBusReachesTheWindowOnlyWhileTheChipIsActive) {
  int32_t ts = 0;
  huc6273_active = true;
  io_write16(ts, WINDOW + 0x3C, 0x1234);
  EXPECT_EQ(io_read16(ts, WINDOW + 0x3C), 0x1234u);
  // The register still holds 0x1234; the bus alone decides that 0 is returned while the flag is
  // off.
  huc6273_active = false;
  EXPECT_EQ(io_read16(ts, WINDOW + 0x3C), 0u);
}

TEST_F(Huc6273Test, FifoSkipsFillersAndRunsOneWordAndSplitPackets) {
  write(READ_BACK, 0x5555);
  // 0xBEEF is dropped as a filler. The header's length of 0 counts as one word, so the read runs
  // at once and replaces 0x5555 with 0.
  packet({0xBEEF, header(12, 0, 0)});  // length 0: one word, TE read without operand
  EXPECT_EQ(read(READ_BACK), 0);
  // The header announces two words, so ReadBack keeps its old 0 until the operand 90 arrives in a
  // later write.
  packet({header(12, 0, 2)});  // half a packet waits
  EXPECT_EQ(read(READ_BACK), 0);
  packet({90});
  EXPECT_EQ(read(READ_BACK), 0x0FFF);  // TE[90], the default colour
}

TEST_F(Huc6273Test, FifoOverflowSetsItsBitAndLosesTheWord) {
  huc.PendingFIFOCount = 512;  // as a loaded state may leave it; all sync words
  acknowledge_all();
  write(FIFO, header(12, 0, 2));
  EXPECT_TRUE(status() & 0x0004);
  EXPECT_EQ(huc.PendingFIFOCount, 0u);  // the held words were still processed
}

TEST_F(Huc6273Test, CommandListsSkipFillersAndStopAtAShortPacket) {
  // The list sets TE[90] to 0x0123 and then reads it into ReadBack, so one value proves that both
  // packets ran, and in order. The last packet would put 0x0999 into the same register.
  const uint16_t list[] = {0xBEEF, header(8, 13, 2), 0x0123, header(12, 0, 2), 90,
                           header(8, 13, 3), 0x0999};
  write(CMT_BANK_SELECT, 2);
  for (uint32_t i = 0; i < 7; i++) write(RAW_WINDOW + 0x100 + 2 * i, list[i]);
  // The start address is a byte offset into the selected bank, matching RAW_WINDOW + 0x100 above.
  // Writing the byte count starts the list, so bank and address must be set first.
  write(CMT_START_ADDRESS, 0x100);
  acknowledge_all();
  write(CMT_BYTE_COUNT, 14);  // the last packet wants 3 words, 2 remain
  EXPECT_EQ(read(READ_BACK), 0x0123);
  EXPECT_TRUE(status() & LIST_DONE);
  // ReadBack could still hold the list's result, so TE[90] is read again to see whether the cut
  // packet changed it.
  packet({header(12, 0, 2), 90});
  EXPECT_EQ(read(READ_BACK), 0x0123);  // the cut packet did not run

  acknowledge_all();
  write(CMT_BYTE_COUNT, 1);  // no whole word: nothing runs and nothing is queued
  EXPECT_FALSE(status() & LIST_DONE);
}

TEST_F(Huc6273Test, ListDoneWaitsForTheEngines) {
  // 1000 pixels at 2.148 cycles each end at 2148. The list itself only reads a TE register, so any
  // delay of its done bit comes from this fill.
  packet(fill(0, 0, 39, 24, 0x0F00, 0));  // 1000 untested pixels: PE busy until 2148
  write(CMT_BANK_SELECT, 1);
  write(RAW_WINDOW, header(12, 0, 2));
  write(RAW_WINDOW + 2, 90);
  acknowledge_all();
  write(CMT_BYTE_COUNT, 4);
  at(2147);
  EXPECT_FALSE(status() & LIST_DONE);
  at(2148);
  EXPECT_TRUE(status() & LIST_DONE);
}

TEST_F(Huc6273Test, PeCompletionFallsDueWhenThePixelEngineIsDone) {
  packet(fill(0, 0, 39, 24, 0x0F00, 0));  // 1000 pixels at 2.148 cycles
  at(100);
  acknowledge_all();
  // Issued at cycle 100, the write still completes at 2148, because the fill began at 0 and the
  // write adds no pixel time.
  packet({header(9, 3, 2), 0x0080});  // PE write with bit 7: the PE-done bit is timed
  EXPECT_FALSE(status() & PE_DONE);
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0x88);
  at(2147);
  EXPECT_FALSE(status() & PE_DONE);
  at(2148);
  EXPECT_TRUE(status() & PE_DONE);
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0);
}

TEST_F(Huc6273Test, ReadBackBitsWaitForTheEnginesAndInvalidOpcodesShowAtOnce) {
  packet(fill(0, 0, 39, 24, 0x0F00, 0));
  acknowledge_all();
  packet({header(15, 0, 2), 7});  // LUT read, due when the PE is done
  // The value is fetched for the host only when the pixel engine is done, so the ready bit follows
  // the fill's end at 2148 and not the packet.
  EXPECT_FALSE(status() & READ_BACK_READY);
  at(2148);
  EXPECT_TRUE(status() & READ_BACK_READY);
  acknowledge_all();
  packet({header(5, 0, 1)});
  EXPECT_TRUE(status() & 0x0010);
}

TEST_F(Huc6273Test, BusyEnginesHoldFifoWordsAndTheSyncBit) {
  // Setting the engine's free time directly gives a known busy period without sending geometry.
  huc.TEFree = 2000;  // the transform engine is busy until 2000
  at(1000);
  acknowledge_all();
  std::vector<uint16_t> lut = {header(14, 0, 30)};
  lut.resize(30, 0);
  packet(lut);  // no vertices: its record starts and ends at 2000
  // The 30 queued words leave 32 - 30 = 2 free.
  EXPECT_EQ(read(FIFO), 2);
  EXPECT_TRUE(status() & 0x0008);  // free space at or below the threshold of 5
  EXPECT_FALSE(status() & TE_DONE);
  packet({0x0001});  // a sync word queues the same bit again, once
  at(1999);
  EXPECT_FALSE(status() & TE_DONE);
  // Still 2: the sync word takes no room in the queue.
  EXPECT_EQ(read(FIFO), 2);
  at(2000);
  EXPECT_TRUE(status() & TE_DONE);
  EXPECT_EQ(read(FIFO), 32);
  // Both requests for the TE-done bit have left the timed queue, so nothing is due later.
  EXPECT_EQ(huc.TimedCount[0], 0u);
}

TEST_F(Huc6273Test, FifoRecordsDrainLinearly) {
  // Ten words drain between 1000 and 2000. Before the start all ten count, leaving 22 free; at
  // 1500 five remain, leaving 27. A partly drained word still counts as held: at 1901 0.99 of a
  // word is left, so 31 are free and 32 is reached only at 2000.
  huc.FifoQStart[0] = 1000;
  huc.FifoQEnd[0] = 2000;
  huc.FifoQWords[0] = 10;
  huc.FifoQCount = 1;
  struct Case {
    int32_t time;
    uint16_t free_words;
  } cases[] = {{500, 22}, {1000, 22}, {1500, 27}, {1901, 31}, {1999, 31}, {2000, 32}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    at(c.time);
    EXPECT_EQ(read(FIFO), c.free_words);
  }
}

TEST_F(Huc6273Test, AcknowledgeClearsStatusAndFrameBitsOfMiscStatus) {
  huc6273_start_frame();
  EXPECT_EQ(read(MISC_STATUS) & 0x0600, 0x0600);
  EXPECT_TRUE(status() & 0x2802);
  // The mask names only bit 0x0002, so 0x2800 stays set, yet the same write also clears 0x0600 in
  // MiscStatus.
  write(ACKNOWLEDGE, 0x0002);
  EXPECT_FALSE(status() & 0x0002);
  EXPECT_TRUE(status() & 0x2800);
  EXPECT_EQ(read(MISC_STATUS) & 0x0600, 0);
}

TEST_F(Huc6273Test, SoftResetClearsBuffersAndStatusButKeepsRegisters) {
  packet(fill(0, 0, 255, 239, 0x0FFF, 0));
  packet({header(9, 5, 2), 0x0001});
  huc6273_start_frame();
  write(0x3C, 0x4444);
  // Without a white picture on screen first, the check for 0 after the reset would prove nothing.
  ASSERT_EQ(shown(5, 5), 0xFFFFFFFFu);
  write(STATUS_CONTROL, 0x0002);
  EXPECT_EQ(shown(5, 5), 0u);
  // The status after a soft reset is 0x0020, not the power-on 0x2820.
  EXPECT_EQ(status(), 0x0020);
  EXPECT_EQ(read(0x3C), 0x4444);
  EXPECT_EQ(read(STATUS_CONTROL), 0x0601);
}

TEST_F(Huc6273Test, ASwapShowsThePictureAtTheNextFrameStart) {
  packet(fill(10, 20, 10, 20, 0x00F0, 0));
  packet({header(9, 5, 2), 0x0001});
  // The packet only requests the swap; the shown buffer changes at the frame start.
  EXPECT_EQ(shown(10, 20), 0u);
  huc6273_start_frame();
  EXPECT_EQ(shown(10, 20), 0xFF00FF00u);
  huc6273_start_frame();  // the next frame start shows the same picture
  EXPECT_EQ(shown(10, 20), 0xFF00FF00u);
}

TEST_F(Huc6273Test, AWaitingSwapHappensAtTheFirstFrameStartAfterThePixelEngine) {
  packet(fill(0, 0, 255, 239, 0x0F00, 0));  // 61,440 pixels: the PE is busy until 131,973
  // With 0x0009 the swap waits for the pixel engine, and MiscStatus bit 0x40 stays set until it
  // happens. 61,440 pixels at 2.148 cycles come to 131,973 after dropping the fraction.
  packet({header(9, 5, 2), 0x0009});
  EXPECT_EQ(read(MISC_STATUS) & 0x40, 0x40);
  at(100000);
  // This frame start comes before the engine is done, so it passes without swapping and the
  // request stays pending.
  huc6273_start_frame();
  EXPECT_EQ(shown(0, 0), 0u);
  at(131973);
  huc6273_start_frame();
  EXPECT_EQ(shown(0, 0), 0xFFFF0000u);
  EXPECT_EQ(read(MISC_STATUS) & 0x40, 0);
}

TEST_F(Huc6273Test, ABackgroundSwapKeepsThePixelEngineBusy) {
  write(DISPLAY_CONTROL, 0x0200);
  packet({header(9, 5, 2), 0x0001});
  at(1000);
  huc6273_start_frame();
  at(1000 + 131972);
  // Nothing was drawn here, so the busy time comes from the swap with DisplayControl 0x0200. It
  // runs from the frame start at 1000 and lasts 131,973 cycles, as long as a fill of all 256 x 240
  // pixels.
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0x88);
  at(1000 + 131973);
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0);
}

TEST_F(Huc6273Test, APeReadDuringTheLockIsAnsweredByTheSwappingFrameStart) {
  packet({header(9, 2, 2), 0x0ABC});
  packet({header(9, 5, 2), 0x0001});
  // Clearing ReadBack makes sure that 0x0ABC can only come from the delayed answer.
  write(READ_BACK, 0);
  acknowledge_all();
  packet({header(13, 2, 1)});
  // Passing time alone does not release the read; it takes the frame start that performs the swap.
  at(5000);
  EXPECT_EQ(read(READ_BACK), 0);
  EXPECT_FALSE(status() & READ_BACK_READY);
  huc6273_start_frame();
  EXPECT_EQ(read(READ_BACK), 0x0ABC);
  EXPECT_EQ(status() & 0x2C22, 0x2C22);
}

TEST_F(Huc6273Test, TimeBaseAdvancesAcrossFrames) {
  packet(fill(0, 0, 255, 239, 0x0F00, 0));  // busy until 131,973
  // Times passed to at() count from the current base. After moving it by 100,000 the fill's end at
  // 131,973 is reached at 31,973, so work carries over a frame boundary without losing cycles.
  huc6273_advance_time_base(100000);
  at(31972);
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0x88);
  at(31973);
  EXPECT_EQ(read(MISC_STATUS) & 0x88, 0);
}

}  // namespace
}  // namespace huc6273_test
