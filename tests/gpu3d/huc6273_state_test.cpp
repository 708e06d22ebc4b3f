// The "HUC3" section: a round trip, the repairs of hostile values after a load, and a load
// without the section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/state.h"
#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

// Argument 0 makes huc6273_save_load write the section. The bytes are copied into a vector before
// the state buffer is freed, so the result stays valid and can be patched.
std::vector<uint8_t> save_chip() {
  StateBuffer s{};
  EXPECT_TRUE(huc6273_save_load(&s, 0));
  std::vector<uint8_t> out(s.data, s.data + s.len);
  state_buffer_free(&s);
  return out;
}

// Argument 1 makes huc6273_save_load read. The vector comes in by value and the StateBuffer only
// borrows its storage, so state_buffer_free must not be called on it here.
bool load_chip(std::vector<uint8_t> bytes) {
  StateBuffer s{};
  s.data = bytes.data();
  s.len = uint32_t(bytes.size());
  s.capacity = s.len;
  return huc6273_save_load(&s, 1);
}

// Overwrites the start of a record's data; the records follow the 36-byte section header.
void patch(std::vector<uint8_t> &bytes, const std::string &name, const void *value, size_t n) {
  size_t pos = 36;
  while (pos < bytes.size()) {
    // A record is one byte of name length, the name without a terminator, a 4-byte size in host
    // order, then the data. For "TimedHead" the length byte holds 9, so the data starts at pos +
    // 14.
    const size_t name_len = bytes[pos];
    const std::string record(reinterpret_cast<const char *>(&bytes[pos + 1]), name_len);
    uint32_t size;
    std::memcpy(&size, &bytes[pos + 1 + name_len], 4);
    const size_t data = pos + 1 + name_len + 4;
    if (record == name) {
      // A value larger than the record would spill into the header of the next one and break the
      // walk.
      ASSERT_LE(n, size);
      std::memcpy(&bytes[data], value, n);
      return;
    }
    pos = data + size;
  }
  // Failing here keeps a renamed or dropped record from turning a test into one that patches
  // nothing.
  FAIL() << "no record " << name;
}

// Fills the first 64 bytes of a record (all of a smaller one) with noise.
void scramble(std::vector<uint8_t> &bytes, const std::string &name, uint32_t &seed) {
  size_t pos = 36;
  while (pos < bytes.size()) {
    const size_t name_len = bytes[pos];
    const std::string record(reinterpret_cast<const char *>(&bytes[pos + 1]), name_len);
    uint32_t size;
    std::memcpy(&size, &bytes[pos + 1 + name_len], 4);
    const size_t data = pos + 1 + name_len + 4;
    if (record == name) {
      for (size_t i = 0; i < size && i < 64; i++) {
        // A linear congruential step with unsigned wrap-around. The top byte is used because the
        // low bits of such a generator repeat after short periods. The seed is a reference, so
        // each record and round continues the sequence.
        seed = seed * 1664525u + 1013904223u;
        bytes[data + i] = uint8_t(seed >> 24);
      }
      return;
    }
    pos = data + size;
  }
  FAIL() << "no record " << name;
}

// T sets how many bytes are overwritten, so it has to match the record's element type. In an array
// record such as TimedHead only element 0 changes.
template <typename T>
void patch_value(std::vector<uint8_t> &bytes, const std::string &name, T value) {
  patch(bytes, name, &value, sizeof value);
}

TEST_F(Huc6273Test, TheSectionRoundTripsTheChip) {
  packet({header(10, 0, 7), 1, 2, 3, 4, 0x0F0F, 9});
  // The swap is requested but no frame start follows before the save, so the pending swap itself
  // has to survive the load for the picture to be shown.
  packet({header(9, 5, 2), 0x0001});
  packet({header(14, 0, 3), 0x10, 0x7777});
  write(CMT_BANK_SELECT, 9);
  write(RAW_WINDOW + 40, 0xABCD);
  packet({header(12, 0, 3)});  // an incomplete packet waits in the FIFO
  write(0x3C, 0x1234);
  const std::vector<uint8_t> saved = save_chip();

  // Starting the chip afresh first means the values checked below can come only from the saved
  // bytes.
  ASSERT_TRUE(huc6273_init());
  ASSERT_TRUE(load_chip(saved));
  huc6273_start_frame();
  // Pixel (2, 3) lies inside the filled rectangle (1, 2)-(3, 4). Each 4-bit channel of 0x0F0F is
  // widened to 8 bits, giving 0xFFFF00FF.
  EXPECT_EQ(shown(2, 3), 0xFFFF00FFu);
  EXPECT_EQ(read(RAW_WINDOW + 40), 0xABCD);
  EXPECT_EQ(read(0x3C), 0x1234);
  packet({0x10, 0});  // completes the waiting TE read
  packet({header(15, 0, 2), 0x10});
  EXPECT_EQ(read(READ_BACK), 0x7777);
  EXPECT_EQ(save_chip().size(), saved.size());
}

TEST_F(Huc6273Test, ALoadBringsEveryIndexAndCountIntoRange) {
  std::vector<uint8_t> bytes = save_chip();
  // The three buffer roles must be distinct values from 0 to 2. DrawBuffer 0 is in range by
  // itself, yet the expected outcome is the whole set 0, 1, 2.
  patch_value<uint32_t>(bytes, "FrontBuffer", 7);
  patch_value<uint32_t>(bytes, "DrawBuffer", 0);
  patch_value<uint32_t>(bytes, "PendingBuffer", 0xFFFFFFFF);
  patch_value<uint32_t>(bytes, "TimedHead", 0xFFFFF);
  patch_value<uint32_t>(bytes, "TimedCount", 99999);
  patch_value<uint32_t>(bytes, "FifoQHead", 1000);
  patch_value<uint32_t>(bytes, "FifoQCount", 1000);
  patch_value<uint32_t>(bytes, "PendingFIFOCount", 100000);
  // A lock of 500 frames is loaded with no swap pending, so the expected count is 0 rather than
  // some upper limit.
  patch_value<uint32_t>(bytes, "PELockFramesRemaining", 500);
  patch_value<uint8_t>(bytes, "PELockedUntilFrame", 1);
  patch_value<uint8_t>(bytes, "DeferredPEReadPending", 1);
  patch_value<uint8_t>(bytes, "DeferredPEReadReg", 0xFF);
  patch_value<uint16_t>(bytes, "HeldPEBits", 0xFFFF);
  patch_value<uint8_t>(bytes, "PEStalled", 1);
  patch_value<uint16_t>(bytes, "CMTBankSelect", 0xFFFF);
  ASSERT_TRUE(load_chip(bytes));

  EXPECT_EQ(huc.FrontBuffer, 0u);
  EXPECT_EQ(huc.DrawBuffer, 1u);
  EXPECT_EQ(huc.PendingBuffer, 2u);
  EXPECT_LT(huc.TimedHead[0], 1024u);
  // Counts are cut to the capacity of their queue, 99999 to 1024 here, while the heads only have
  // to land inside it.
  EXPECT_EQ(huc.TimedCount[0], 1024u);
  EXPECT_LT(huc.FifoQHead, 64u);
  EXPECT_EQ(huc.FifoQCount, 64u);
  EXPECT_EQ(huc.PendingFIFOCount, 512u);
  EXPECT_EQ(huc.PELockFramesRemaining, 0u);
  EXPECT_EQ(huc.DeferredPEReadReg, 15u);
  EXPECT_EQ(huc.HeldPEBits, 0u);  // no swap pending
  EXPECT_FALSE(huc.PEStalled);
  // The machine runs on from the repaired state.
  huc6273_start_frame();
  // Each access below uses state patched above: the FIFO queue, the timed events, the pending
  // words and the bank select.
  read(FIFO);
  status();
  write(FIFO, 0x0001);
  write(RAW_WINDOW, 1);
  EXPECT_EQ(read(RAW_WINDOW), 1);
}

TEST_F(Huc6273Test, RandomValuesInTheSmallRecordsLoadIntoAWorkingChip) {
  const std::vector<uint8_t> saved = save_chip();
  const char *records[] = {"FrontBuffer", "DrawBuffer", "PendingBuffer", "TimedHead",
                           "TimedCount", "FifoQHead", "FifoQCount", "FifoQStart", "FifoQEnd",
                           "FifoQWords", "PendingFIFOCount", "PendingFIFOData", "TE", "PE",
                           "SPWindowX", "SPWindowY", "CMTBankSelect", "SCTAddress", "TimeBase",
                           "TEFree", "PEFree", "SwapReadyTime", "HeldPEBits", "SwapPending",
                           "SwapPendingVsync", "PEStalled", "PELockedUntilFrame",
                           "PELockFramesRemaining", "DeferredPEReadPending", "DeferredPEReadReg",
                           "ObjectMatrixValid", "MatrixSrc4", "MatrixDst4"};
  // A fixed seed makes a failing round repeatable, and SCOPED_TRACE names that round.
  uint32_t seed = 99;
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    // Each round scrambles a new copy of the good save, so noise does not pile up from round to
    // round.
    std::vector<uint8_t> bytes = saved;
    for (const char *name : records) scramble(bytes, name, seed);
    ASSERT_TRUE(load_chip(bytes));
    huc6273_start_frame();
    // From here each call drives a part that indexes with the scrambled values: FIFO, transform,
    // sprite pass, command list and line mixer. Noise gives no predictable results, so only the
    // load and the FIFO's upper bound are checked.
    for (int k = 0; k < 8; k++) write(FIFO, uint16_t(0x0001 + k * 0x1111));
    packet({header(2, 8, 10), 0, 0, 0, 0x4000, 0, 0, 0, 0x4000, 0});
    write(SPRITE_CONTROL, 0x0003);
    write(CMT_BYTE_COUNT, 64);
    uint32_t row[512] = {};
    uint8_t priority[512] = {};
    huc6273_mix_front_line(row, 100, 512, priority);
    EXPECT_LE(read(FIFO), 32);
    status();
    read(MISC_STATUS);
  }
}

TEST_F(Huc6273Test, ALoadWithoutTheSectionResetsTheChip) {
  write(RAW_WINDOW + 2, 0x5151);
  packet({header(10, 0, 7), 0, 0, 255, 239, 0x0FFF, 0});
  packet({header(9, 5, 2), 0x0001});
  huc6273_start_frame();
  huc.huc6273_sprite_pass_armed = true;
  // Without a "HUC3" section the load still reports success, and the chip must return to its
  // power-on state instead of keeping the white picture and the raw word set above.
  std::vector<uint8_t> other(64, 0);  // sections of another device only
  std::memcpy(other.data(), "MAIN", 4);
  ASSERT_TRUE(load_chip(other));
  EXPECT_EQ(read(RAW_WINDOW + 2), 0);
  EXPECT_EQ(shown(0, 0), 0u);
  // 0x2820 is the power-on InterruptStatus.
  EXPECT_EQ(status(), 0x2820);
  EXPECT_FALSE(huc.huc6273_sprite_pass_armed);
}

TEST_F(Huc6273Test, ALoadClearsTheSpriteReplay) {
  write(SPRITE_CONTROL, 0x0001);
  const std::vector<uint8_t> saved = save_chip();
  // No huc6273_init comes between save and load, so the load itself has to leave the replay flag
  // down after the pass run above.
  ASSERT_TRUE(load_chip(saved));
  EXPECT_FALSE(huc.huc6273_sprite_pass_armed);
}

}  // namespace
}  // namespace huc6273_test
