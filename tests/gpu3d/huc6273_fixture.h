// A fixture for the 3D chip's tests: a freshly reset chip at time 0, reached through its window.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "gpu3d/huc6273.h"
#include "gpu3d/huc6273_internal.h"
#include "video/vce.h"

namespace huc6273_test {

constexpr uint32_t WINDOW = 0x500000;  // the chip's window in the I/O space
constexpr uint32_t FIFO = 0x00;
constexpr uint32_t FIFO_CONTROL = 0x04;
constexpr uint32_t CMT_BANK_SELECT = 0x06;
constexpr uint32_t CMT_START_ADDRESS = 0x08;
constexpr uint32_t CMT_BYTE_COUNT = 0x0A;
constexpr uint32_t ACKNOWLEDGE = 0x0E;
constexpr uint32_t INTERRUPT_STATUS = 0x10;
constexpr uint32_t READ_BACK = 0x12;
constexpr uint32_t SCT_ADDRESS = 0x18;
constexpr uint32_t SPRITE_CONTROL = 0x1A;
constexpr uint32_t MISC_STATUS = 0x28;
constexpr uint32_t ERROR_STATUS = 0x2A;
constexpr uint32_t DISPLAY_CONTROL = 0x2C;
constexpr uint32_t STATUS_CONTROL = 0x2E;
constexpr uint32_t RAW_WINDOW = 0x10000;
constexpr uint32_t UNPACKED_WINDOW = 0x20000;

class Huc6273Test : public ::testing::Test {
 protected:
  void SetUp() override {
    huc.TimeBase = 0;
    huc6273_set_timestamp(0);
    ASSERT_TRUE(huc6273_init());
  }

  // Moves the chip's clock to an absolute time within the first frame.
  static void at(int32_t time) { huc6273_set_timestamp(time); }
  static void write(uint32_t offset, uint16_t value) { huc6273_write16(WINDOW + offset, value); }
  static uint16_t read(uint32_t offset) { return huc6273_read16(WINDOW + offset); }
  static void packet(std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) write(FIFO, w);
  }
  static void packet(const std::vector<uint16_t> &words) {
    for (uint16_t w : words) write(FIFO, w);
  }
  static uint16_t status() { return read(INTERRUPT_STATUS); }
  static void acknowledge_all() { write(ACKNOWLEDGE, 0xFFFF); }
  // The front buffer's pixel as laid over a 256-pixel line of a backdrop-only picture.
  static uint32_t shown(int x, int y) {
    uint32_t row[256] = {};
    uint8_t priority[256] = {};
    huc6273_mix_front_line(row, y, 256, priority);
    return row[x];
  }
};

// Packet headers.
constexpr uint16_t header(uint32_t opcode, uint32_t sub, uint32_t length) {
  return uint16_t(opcode << 12 | sub << 8 | length);
}

}  // namespace huc6273_test

namespace huc6273_test {

// Reads a TE register back through a TE read packet.
inline uint16_t te(uint32_t index) {
  huc6273_write16(WINDOW + FIFO, header(12, 0, 2));
  huc6273_write16(WINDOW + FIFO, uint16_t(index));
  return huc6273_read16(WINDOW + READ_BACK);
}

// The draw buffer's pixel as a pixel read packet returns it (its low 16 bits).
inline uint16_t pixel_read(uint32_t x, uint32_t y) {
  huc6273_write16(WINDOW + FIFO, header(7, 0, 3));
  huc6273_write16(WINDOW + FIFO, uint16_t(x));
  huc6273_write16(WINDOW + FIFO, uint16_t(y));
  return huc6273_read16(WINDOW + READ_BACK);
}

// Fills the VCE palette with entries whose Y is the index's low byte and U its bit 8, so every
// index converts to its own pixel.
inline void fill_palette() {
  vce_build_color_tables();
  vce_write(0, 1);  // palette address
  vce_write(4, 0);
  vce_write(0, 2);  // palette data, the address counting up
  for (uint32_t i = 0; i < 512; i++) vce_write(4, uint16_t((i & 0xFF) << 8 | (i >> 8) << 4 | 8));
}

}  // namespace huc6273_test
