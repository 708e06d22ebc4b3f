// Random packets, lists, sprite passes and register writes: whatever a program sends, the chip
// stays inside its memories (the sanitisers watch) and its status stays readable.
#include <gtest/gtest.h>

#include <vector>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

struct Random {
  uint32_t state;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  uint16_t word() {
    // Small, extreme and arbitrary values, so coordinates land on and off the screen.
    switch (next() % 4) {
      case 0: return uint16_t(next() % 512);
      case 1: return uint16_t(0x8000 | (next() & 0x7FFF));
      case 2: return uint16_t((next() % 4096) << 4);
      default: return uint16_t(next());
    }
  }
};

TEST_F(Huc6273Test, RandomCommandsStayInBounds) {
  fill_palette();
  Random random{0x2545F491u};
  for (int round = 0; round < 20000; round++) {
    at(int32_t(round * 97));
    switch (random.next() % 8) {
      case 0: case 1: case 2: {  // a packet through the FIFO
        const uint32_t length = random.next() % 64 + 1;
        std::vector<uint16_t> words = {uint16_t(random.next() << 8 | length)};
        for (uint32_t k = 1; k < length; k++) words.push_back(random.word());
        packet(words);
        break;
      }
      case 3:  // a mode or colour register
        packet({header(8, 6, 2), uint16_t(random.next())});
        packet({header(9, random.next() % 16, 2), uint16_t(random.next())});
        break;
      case 4:  // raw texture words, which lists and sprite tables read
        write(CMT_BANK_SELECT, uint16_t(random.next()));
        for (int k = 0; k < 32; k++) write(RAW_WINDOW + 2 * (random.next() % 0x8000), random.word());
        break;
      case 5:  // a command list somewhere in the bank
        write(CMT_START_ADDRESS, uint16_t(random.next()));
        write(CMT_BYTE_COUNT, uint16_t(random.next() % 512));
        break;
      case 6:  // a sprite pass over a few entries of a random table
        write(SCT_ADDRESS, uint16_t(random.next() & 0xF8));
        write(0x20 + 2 * (random.next() % 4), uint16_t(random.next()));
        write(SPRITE_CONTROL, uint16_t(random.next() & 0xFF07));
        break;
      default:
        huc6273_start_frame();
        if (random.next() % 4 == 0) huc6273_advance_time_base(359000);
        break;
    }
    read(INTERRUPT_STATUS);
    read(MISC_STATUS);
    ASSERT_LE(read(FIFO), 32);
  }
  EXPECT_GT(huc.SlowPixelCount + huc.FastPixelCount, 100000u) << "the commands drew";
  EXPECT_GT(huc.VertexCount, 1000u);
  EXPECT_LT(huc.FrontBuffer, 3u);
  EXPECT_LE(huc.PendingFIFOCount, 512u);
}

}  // namespace
}  // namespace huc6273_test
