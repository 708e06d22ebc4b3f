// A RAINBOW movie through the whole machine: a synthetic BIOS copies 15 compressed pictures into
// KRAM, starts a 15-block transfer every frame and moves to the next picture from the raster
// interrupt; every
// frame must show the next picture, chroma-keyed pixels showing the backdrop, also after a state
// is saved and loaded into a freshly powered machine.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/host.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/rainbow_encoder.h"
#include "tests/support/v810_asm.h"
#include "video/vce.h"

namespace {

constexpr int PICTURES = 15, BLOCKS = 15;
constexpr uint32_t DONE_FLAG = 0x100;
constexpr uint16_t BACKDROP_ENTRY = 0x4055;
constexpr uint16_t KEY_Y = 0x8A86;  // Y from 0x86 to 0x8A is keyed (U and V keys take everything)
constexpr uint8_t Q_LUMA = 2, Q_CHROMA = 3;

// The flat DC level of luminance quarter q (0-3), U (4) and V (5) of macroblock m of block b.
int level(int picture, int block, int m, int q) {
  if (q == 4) return ((picture * 7 + m) % 21) - 10;
  if (q == 5) return ((block * 5 + m + picture) % 17) - 8;
  return ((picture * 13 + block * 11 + m * 5 + q * 29) % 61) - 30;
}
int sample(int lvl, int quant) { return (lvl * quant + 1) >> 1; }
uint32_t clamp_byte(int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); }

std::vector<uint8_t> picture_stream(int p) {
  std::vector<uint8_t> bytes;
  for (int b = 0; b < BLOCKS; b++) {
    RainbowYuvBlock block;
    block.with_tables = b == 0;  // each picture brings its tables
    for (int i = 0; i < 64; i++) block.quant_luma[i] = Q_LUMA, block.quant_chroma[i] = Q_CHROMA;
    for (int m = 0; m < 16; m++) {
      RainbowMacroblock mb;
      for (int q = 0; q < 6; q++) mb.levels[q][0] = int16_t(level(p, b, m, q));
      block.macroblocks.push_back(mb);
    }
    const std::vector<uint8_t> s = rainbow_yuv_segment(block);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  return bytes;
}

uint32_t backdrop_pixel() {
  const uint32_t e = BACKDROP_ENTRY;
  return vce_yuv_to_argb((e >> 8) << 16 | ((e >> 4) & 0xF) << 12 | (e & 0xF) << 4);
}

// The frame-surface pixel of picture p at row r, column x.
uint32_t expected_pixel(int p, int r, int x) {
  const int b = r / 16, m = x / 16, quarter = (r % 16 >= 8 ? 1 : 0) + (x % 16 >= 8 ? 2 : 0);
  const uint32_t y = clamp_byte(sample(level(p, b, m, quarter), Q_LUMA) + 128);
  const uint32_t u = clamp_byte(sample(level(p, b, m, 4), Q_CHROMA) + 128);
  const uint32_t v = clamp_byte(sample(level(p, b, m, 5), Q_CHROMA) + 128);
  if (y >= (KEY_Y & 0xFF) && y <= (KEY_Y >> 8)) return backdrop_pixel();
  return vce_yuv_to_argb(y << 16 | u << 8 | v);
}

std::vector<uint8_t> movie_bios(std::vector<uint32_t> *starts) {
  V810Asm a(0xFFF00000);
  auto out = [&](uint32_t value, int32_t port) {
    a.movea(int32_t(value & 0xFFFF), R0, R1);
    a.out_h(R1, port, R0);
  };
  auto vce = [&](uint32_t ar, uint32_t value) { out(ar, 0x300), out(value, 0x304); };
  auto king = [&](uint32_t ar, uint32_t value) { out(ar, 0x600), out(value, 0x604); };
  vce(1, 0);
  vce(2, BACKDROP_ENTRY);
  vce(8, 0x0100);  // RAINBOW's priority
  vce(10, KEY_Y);
  vce(11, 0xFF00);
  vce(12, 0xFF00);
  vce(0, 0x4000);  // RAINBOW shown
  // The pictures one after another from KRAM word 0, through the write port (increment 1).
  std::vector<uint8_t> all;
  for (int p = 0; p < PICTURES; p++) {
    if (all.size() & 1) all.push_back(0);
    starts->push_back(uint32_t(all.size() / 2));
    const std::vector<uint8_t> s = picture_stream(p);
    all.insert(all.end(), s.begin(), s.end());
  }
  if (all.size() & 1) all.push_back(0);
  king(0x0D, 0);
  out(1u << 2, 0x606);
  out(0x0E, 0x600);
  a.la("stream", R10);
  a.mov32(uint32_t(all.size() / 2), R12);
  a.label("copy");
  a.ld_h(0, R10, R13);
  a.out_h(R13, 0x604, R0);
  a.add_imm(2, R10);
  a.add_imm(-1, R12);
  a.bnz("copy");
  out(1, 0x204);           // RAINBOW decoding on
  king(0x42, 6);           // transfers start at line 6, so block 0 shows from line 22
  king(0x43, BLOCKS);
  king(0x41, 0);           // picture 0
  king(0x44, 100);         // the raster interrupt line
  king(0x40, 3);           // transfer and raster interrupt enabled
  a.mov_imm(0, R20);
  a.mov_imm(1, R1);
  a.st_w(R1, DONE_FLAG, R0);
  // Once a frame, the raster interrupt at line 100 (KING, source 5, level 8) sets the next
  // picture's start for the next frame's transfer while the CPU halts.
  out(0x7F, 0xE40);
  out(0, 0xE80);    // priority 0 for sources 4-7
  out(0x7B, 0xE40);  // only KING let through
  a.ldsr(R0, SR_PSW);
  a.label("idle");
  a.halt();
  a.br("idle");
  a.label("raster_irq");
  a.in_h(0x600, R0, R1);  // the status read acknowledges the raster interrupt
  a.add_imm(1, R20);
  a.movea(PICTURES, R0, R2);
  a.cmp(R2, R20);
  a.bne("pick");
  a.mov_imm(0, R20);
  a.label("pick");
  a.mov(R20, R21);
  a.shl_imm(2, R21);
  a.la("starts", R22);
  a.add(R21, R22);
  a.ld_w(0, R22, R23);
  out(0x41, 0x600);
  a.out_h(R23, 0x604, R0);
  a.shr_imm(16, R23);
  a.out_h(R23, 0x606, R0);
  a.reti();
  a.align(4);
  a.label("starts");
  for (uint32_t s : *starts) a.word(s);
  a.label("stream");
  for (size_t i = 0; i < all.size(); i += 2) a.half(uint16_t(all[i] | all[i + 1] << 8));
  a.org(0xFFFFFE80);
  a.jr("raster_irq");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  std::vector<uint8_t> bios = a.bios_image();
  EXPECT_TRUE(a.ok()) << a.error();
  return bios;
}

using RainbowMachineTest = MachineTest;

// The picture a frame shows, or -1.
int shown_picture() {
  for (int p = 0; p < PICTURES; p++) {
    bool same = true;
    for (int r = 0; r < 240 && same; r += 5)
      for (int x = 0; x < 256 && same; x += 3) same = gdi_surface_pointer[r * 512 + x] == expected_pixel(p, r, x);
    if (same) return p;
  }
  return -1;
}

void expect_picture(int p, int frame) {
  int mismatches = 0;
  for (int r = 0; r < 240 && mismatches < 5; r++) {
    for (int x = 0; x < 256 && mismatches < 5; x++) {
      const uint32_t want = expected_pixel(p, r, x), got = gdi_surface_pointer[r * 512 + x];
      if (got != want) {
        ADD_FAILURE() << "frame " << frame << " picture " << p << " row " << r << " x " << x << ": 0x"
                      << std::hex << got << " instead of 0x" << want;
        mismatches++;
      }
    }
  }
}

TEST_F(RainbowMachineTest, FifteenPictureMovieShowsEveryPictureInTurnAndSurvivesAStateLoad) {
  std::vector<uint32_t> starts;
  const std::vector<uint8_t> bios = movie_bios(&starts);
  ASSERT_FALSE(bios.empty());
  power_on_with(bios);
  for (int f = 0; f < 30 && bus_state.ram[DONE_FLAG] == 0; f++) system_run_frame();
  ASSERT_NE(bus_state.ram[DONE_FLAG], 0) << "the BIOS did not finish";
  system_run_frame();
  system_run_frame();
  const int first = shown_picture();
  ASSERT_NE(first, -1) << "no picture on the screen";
  int keyed = 0;
  for (int frame = 0; frame < PICTURES + 2; frame++) {
    if (frame) system_run_frame();
    const int p = (first + frame) % PICTURES;
    expect_picture(p, frame);
    for (int r = 0; r < 240; r++)
      for (int x = 0; x < 256; x++) keyed += expected_pixel(p, r, x) == backdrop_pixel();
  }
  EXPECT_GT(keyed, 1000) << "the movie has chroma-keyed pixels";

  // A state mid-movie, loaded into a machine powered on afresh, goes on with the same pictures.
  const std::vector<uint8_t> state = save_state();
  std::vector<std::vector<uint32_t>> frames;
  for (int f = 0; f < 3; f++) {
    system_run_frame();
    frames.emplace_back(gdi_surface_pointer, gdi_surface_pointer + 512 * 240);
  }
  system_close();
  power_on_with(bios);
  ASSERT_TRUE(load_state(state));
  for (int f = 0; f < 3; f++) {
    system_run_frame();
    const std::vector<uint32_t> again(gdi_surface_pointer, gdi_surface_pointer + 512 * 240);
    EXPECT_TRUE(again == frames[f]) << "frame " << f << " after the load";
  }
}

}  // namespace
