// The VDC's register file, VRAM ports, both DMAs, the status register and its save-state section,
// driven through its own interface one dot clock at a time.
#include "video/vdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/state.h"
#include "core/system.h"
#include "tests/support/vdc_fixture.h"
#include "video/vdc_internal.h"

namespace {

// After power-on every geometry register is 0: the horizontal machine enters phases 1, 2, 3 and 4
// at clocks 1, 3, 8 and 12, and the line step at 12 starts the display. With CR bits 6-7 clear that
// sets burst mode, so a VRAM DMA requested before then starts at clock 12.
constexpr int64_t FIRST_BURST_CLOCK = 12;
constexpr int64_t VRAM_DMA_WORD_CLOCKS = 4;

using VdcRegisterTest = VdcTest;

TEST_F(VdcRegisterTest, DataPortsStepTheAddressesByTheControlIncrement) {
  const struct {
    const char *name;
    uint16_t cr;
    uint16_t increment;
  } cases[] = {
      {"CR bits 11-12 = 0", 0 << 11, 1},
      {"CR bits 11-12 = 1", 1 << 11, 32},
      {"CR bits 11-12 = 2", 2 << 11, 64},
      {"CR bits 11-12 = 3", 3 << 11, 128},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    set(VDC_CR, c.cr);
    write_vram(0xFF00, {0x1111, 0x2222, 0x3333});
    set(VDC_CR, 0);  // read back one word at a time
    for (int i = 0; i < 3; i++) {
      const uint16_t address = uint16_t(0xFF00 + i * c.increment);  // 16-bit: wraps past 0xFFFF
      EXPECT_EQ(read_vram(address, 1)[0], 0x1111 * (i + 1)) << c.name << " word " << i;
    }
    set(VDC_CR, c.cr);
    const std::vector<uint16_t> words = read_vram(0xFF00, 3);
    EXPECT_EQ(words, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333})) << c.name;
  }
}

TEST_F(VdcRegisterTest, ReadAddressPrefetchesAndPeekDoesNotAdvance) {
  write_vram(0x0400, {0xA000, 0xA001, 0xA002});
  set(VDC_MARR, 0x0400);
  vdc_write16(vdc, 0, VDC_VWR);
  EXPECT_EQ(vdc_read16(vdc, 1, true), 0xA000) << "the MARR write fetched the first word";
  EXPECT_EQ(vdc_read16(vdc, 1, true), 0xA000) << "a peek does not advance";
  EXPECT_EQ(vdc_read16(vdc, 1, false), 0xA000);
  EXPECT_EQ(vdc_read16(vdc, 1, true), 0xA001) << "the read fetched the next word";
  EXPECT_EQ(vdc_read16(vdc, 1, false), 0xA001);
  EXPECT_EQ(vdc_read16(vdc, 1, false), 0xA002);
  // With another register selected the data port returns the buffer without a new fetch.
  vdc_write16(vdc, 0, VDC_CR);
  EXPECT_EQ(vdc_read16(vdc, 1, false), vdc_read16(vdc, 1, false));
}

TEST_F(VdcRegisterTest, RegisterNumbersWithoutARegisterAreIgnored) {
  write_vram(0x0010, {0x5555});
  for (uint16_t reg : {3, 4, 20, 25, 31}) {
    set(reg, 0xFFFF);
    EXPECT_EQ(read_vram(0x0010, 1)[0], 0x5555) << "register " << reg;
    EXPECT_EQ(status(true) & 0x40, 0) << "register " << reg;
  }
  // The select takes five bits: 0x22 selects register 2, the VRAM data port.
  set(VDC_MAWR, 0x0020);
  vdc_write16(vdc, 0, 0x22);
  vdc_write16(vdc, 1, 0x7777);
  EXPECT_EQ(read_vram(0x0020, 1)[0], 0x7777);
}

TEST_F(VdcRegisterTest, WritesAtOrAboveTheVramSizeAreDroppedWhileTheAddressAdvances) {
  VdcState *small = vdc_create(false, 0x8000);
  ASSERT_NE(small, nullptr);
  vdc_power(small);
  std::swap(small, vdc);
  write_vram(0x7FFF, {0x1234, 0x5678, 0x9ABC});
  EXPECT_EQ(read_vram(0x7FFF, 3), (std::vector<uint16_t>{0x1234, 0, 0}));
  write_vram(0x0001, {0x4321});
  EXPECT_EQ(read_vram(0x0001, 1)[0], 0x4321);
  std::swap(small, vdc);
  vdc_free(small);
}

TEST_F(VdcRegisterTest, EightBitBusWritesAreZeroExtended) {
  VdcState *saved = system_vdc[0];
  system_vdc[0] = vdc;
  int32_t ts = 0;
  io_write8(ts, 0x400, VDC_MAWR);
  io_write8(ts, 0x404, 0x1234);  // the bus keeps the low byte: MAWR = 0x0034
  io_write8(ts, 0x400, 0x0100 | VDC_VWR);
  io_write8(ts, 0x404, 0xABCD);  // VRAM[0x34] = 0x00CD
  EXPECT_EQ(bus_state.Last_VDC_AR[0], VDC_VWR);
  system_vdc[0] = saved;
  EXPECT_EQ(read_vram(0x0034, 1)[0], 0x00CD);
  EXPECT_EQ(read_vram(0x1234, 1)[0], 0);
}

TEST_F(VdcRegisterTest, StatusReadReturnsLatchedBitsClearsThemAndReleasesTheLine) {
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(vdc_irq_log.releases, 1) << "the line is released even with no bit set";
  set(VDC_DCR, 0x0002);
  set(VDC_LENR, 0);
  ASSERT_TRUE(run_until_raises(1, 100));
  EXPECT_EQ(status(true), 0x10);
  EXPECT_EQ(status(true), 0x10) << "a peek changes nothing";
  EXPECT_EQ(vdc_irq_log.level, 1);
  EXPECT_EQ(status(), 0x10);
  EXPECT_EQ(vdc_irq_log.level, 0);
  EXPECT_EQ(status(), 0);
}

void fill_ramp(VdcTest &t, uint16_t base, int count) {
  std::vector<uint16_t> words;
  for (int i = 0; i < count; i++) words.push_back(uint16_t(0xC000 + i));
  t.write_vram(base, words);
}

TEST_F(VdcRegisterTest, VramDmaMovesLenrPlusOneWordsAtFourClocksEach) {
  const struct {
    const char *name;
    uint16_t sour, desr, lenr, dcr;
  } cases[] = {
      {"one word", 0x1000, 0x2000, 0, 0x02},
      {"sixteen words up", 0x1000, 0x2000, 15, 0x02},
      {"source steps down", 0x100F, 0x2000, 15, 0x06},
      {"destination steps down", 0x1000, 0x200F, 15, 0x0A},
      {"both down, no end interrupt", 0x100F, 0x200F, 15, 0x0C},
  };
  for (const auto &c : cases) {
    vdc_power(vdc);
    vdc_irq_log = VdcIrqLog{};
    fill_ramp(*this, 0x1000, 16);
    set(VDC_DCR, c.dcr);
    set(VDC_SOUR, c.sour);
    set(VDC_DESR, c.desr);
    set(VDC_LENR, c.lenr);
    const int64_t end = FIRST_BURST_CLOCK + VRAM_DMA_WORD_CLOCKS * (c.lenr + 1);
    run(end + 40);
    if (c.dcr & 0x02) {
      ASSERT_EQ(vdc_irq_log.raises.size(), 1u) << c.name;
      EXPECT_EQ(vdc_irq_log.raises[0], end) << c.name;
      EXPECT_EQ(status(), 0x10) << c.name;
    } else {
      EXPECT_TRUE(vdc_irq_log.raises.empty()) << c.name;
      EXPECT_EQ(status(), 0) << c.name << ": the end is latched only when enabled";
    }
    const int words = c.lenr + 1;
    for (int i = 0; i < words; i++) {
      const uint16_t src = uint16_t((c.dcr & 0x04) ? c.sour - i : c.sour + i);
      const uint16_t dst = uint16_t((c.dcr & 0x08) ? c.desr - i : c.desr + i);
      EXPECT_EQ(read_vram(dst, 1)[0], uint16_t(0xC000 + (src - 0x1000))) << c.name << " word " << i;
    }
    const uint16_t past = uint16_t((c.dcr & 0x08) ? c.desr - words : c.desr + words);
    EXPECT_EQ(read_vram(past, 1)[0], 0) << c.name << ": one word past the transfer";
  }
}

TEST_F(VdcRegisterTest, VramDmaOfLenrFfffMovesTheWholeVram) {
  set(VDC_DCR, 0x02);
  set(VDC_SOUR, 0);
  set(VDC_DESR, 0);
  set(VDC_LENR, 0xFFFF);
  const int64_t end = FIRST_BURST_CLOCK + VRAM_DMA_WORD_CLOCKS * 0x10000;
  run(end - 1);
  EXPECT_TRUE(vdc_irq_log.raises.empty());
  run(1);
  ASSERT_EQ(vdc_irq_log.raises.size(), 1u);
  EXPECT_EQ(vdc_irq_log.raises[0], end);
}

TEST_F(VdcRegisterTest, VramDmaWaitsForBurstModeAndIsCutByADisplayThatShowsSomething) {
  fill_ramp(*this, 0x1000, 16);
  set(VDC_CR, 0x0080);  // background on: the display start clears burst mode
  set(VDC_DCR, 0x02);
  set(VDC_SOUR, 0x1000);
  set(VDC_DESR, 0x3000);
  set(VDC_LENR, 3);
  run(2000);
  EXPECT_EQ(read_vram(0x3000, 1)[0], 0) << "a LENR write alone starts nothing";
  EXPECT_TRUE(vdc_irq_log.raises.empty());
  set(VDC_CR, 0);
  run(2000);  // the next display start sets burst mode, and the transfer runs
  EXPECT_EQ(read_vram(0x3003, 1)[0], 0xC003);
  EXPECT_EQ(vdc_irq_log.raises.size(), 1u);

  // A long transfer still running at a display start with the background on stops there, silently.
  vdc_irq_log.raises.clear();
  EXPECT_EQ(status(), 0x10);
  set(VDC_SOUR, 0x1000);
  set(VDC_DESR, 0x4000);
  set(VDC_LENR, 0x8000);
  run(200);
  set(VDC_CR, 0x0080);
  run(0x8000 * VRAM_DMA_WORD_CLOCKS + 1000);
  EXPECT_TRUE(vdc_irq_log.raises.empty());
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(read_vram(0x4000, 1)[0], 0xC000) << "the words before the cut were moved";
  EXPECT_EQ(read_vram(0x4000 + 0x7FFF, 1)[0], 0) << "the rest were not";
}

// The sprite-table tests use a 280-clock line (HDW 31) and a nine-line frame: VSW 0 + VDS 0 + VDW 3
// + VCR 2 + 4. The copy starts at the first clock after the display and the DMA is busy for 1,024.
constexpr int64_t SAT_FRAME_CLOCKS = 9 * 280;
constexpr int64_t SAT_DMA_CLOCKS = 1024;

void sat_geometry(VdcTest &t) {
  t.set(VDC_HDR, 31);
  t.set(VDC_VDR, 3);
  t.set(VDC_VCR, 2);
}

TEST_F(VdcRegisterTest, SpriteTableDmaCopiesAndRepeatsEveryFrameWithDcrBit4) {
  sat_geometry(*this);
  std::vector<uint16_t> table;
  for (int i = 0; i < 256; i++) table.push_back(uint16_t(0x5000 + i));
  write_vram(0x0800, table);
  set(VDC_DCR, 0x0011);  // end interrupt, every frame
  set(VDC_SATB, 0x0800);
  ASSERT_TRUE(run_until_raises(1, 4 * SAT_FRAME_CLOCKS));
  EXPECT_EQ(std::memcmp(vdc->SAT, table.data(), 512), 0);
  EXPECT_EQ(status(), 0x08);
  // The first frame after power-on runs on geometry latched as zero; from the second on they repeat.
  ASSERT_TRUE(run_until_raises(3, 4 * SAT_FRAME_CLOCKS));
  for (size_t i = 2; i < vdc_irq_log.raises.size(); i++)
    EXPECT_EQ(vdc_irq_log.raises[i] - vdc_irq_log.raises[i - 1], SAT_FRAME_CLOCKS) << "copy " << i;

  // Without bit 4 a SATB write asks for one copy.
  set(VDC_DCR, 0x0001);
  set(VDC_SATB, 0x0800);
  ASSERT_TRUE(run_until_raises(1, 2 * SAT_FRAME_CLOCKS));
  EXPECT_FALSE(run_until_raises(1, 3 * SAT_FRAME_CLOCKS));
}

TEST_F(VdcRegisterTest, SpriteTableDmaPastTheEndOfVramCopiesOnlyWhatIsInside) {
  sat_geometry(*this);
  std::vector<uint16_t> marker(256, 0xEEEE);
  write_vram(0x0000, marker);
  set(VDC_DCR, 0x0001);
  set(VDC_SATB, 0x0000);
  ASSERT_TRUE(run_until_raises(1, 4 * SAT_FRAME_CLOCKS));
  std::vector<uint16_t> tail;
  for (int i = 0; i < 128; i++) tail.push_back(uint16_t(0x6000 + i));
  write_vram(0xFF80, tail);
  set(VDC_SATB, 0xFF80);
  ASSERT_TRUE(run_until_raises(1, 4 * SAT_FRAME_CLOCKS));
  for (int i = 0; i < 256; i++)
    ASSERT_EQ(vdc->SAT[i], i < 128 ? 0x6000 + i : 0xEEEE) << "word " << i;
}

TEST_F(VdcRegisterTest, CpuAccessesWaitWhileTheSpriteTableDmaIsBusy) {
  sat_geometry(*this);
  set(VDC_DCR, 0x0011);
  set(VDC_SATB, 0x0800);
  ASSERT_TRUE(run_until_raises(2, 4 * SAT_FRAME_CLOCKS));  // past the first frame's short geometry
  const int64_t end = vdc_irq_log.now + SAT_FRAME_CLOCKS;
  run(SAT_FRAME_CLOCKS - SAT_DMA_CLOCKS + 10);  // into the next copy's busy time
  write_vram(0x2000, {0x4242});
  EXPECT_EQ(status(true) & 0x40, 0x40) << "the write is pending";
  run(end - vdc_irq_log.now - 1);
  EXPECT_EQ(status(true) & 0x40, 0x40) << "still pending one clock before the end";
  EXPECT_EQ(vdc_irq_log.raises.size(), 2u);
  run(1);
  EXPECT_EQ(vdc_irq_log.raises.size(), 3u);
  EXPECT_EQ(status(true) & 0x40, 0) << "performed at the end";
  EXPECT_EQ(read_vram(0x2000, 1)[0], 0x4242);

  // A second write while busy ends the copy at once (with its interrupt), then both are done.
  run(SAT_FRAME_CLOCKS - SAT_DMA_CLOCKS + 10);
  write_vram(0x2100, {0x1111});
  EXPECT_EQ(status(true) & 0x40, 0x40);
  vdc_write16(vdc, 1, 0x2222);
  EXPECT_EQ(vdc_irq_log.raises.size(), 4u);
  EXPECT_EQ(status(true) & 0x40, 0);
  EXPECT_EQ(read_vram(0x2100, 2), (std::vector<uint16_t>{0x1111, 0x2222}));
}


std::vector<uint8_t> save_section(VdcState *vdc) {
  StateBuffer buf{};
  EXPECT_TRUE(vdc_save_load(vdc, &buf, 0, "VDC0"));
  std::vector<uint8_t> bytes(buf.data, buf.data + buf.pos);
  state_buffer_free(&buf);
  return bytes;
}

bool load_section(VdcState *vdc, std::vector<uint8_t> bytes) {
  StateBuffer buf{};
  buf.data = bytes.data();
  buf.len = uint32_t(bytes.size());
  return vdc_save_load(vdc, &buf, 1, "VDC0");
}

// The data of one variable inside a saved section: its name's length byte, the name, the size.
uint8_t *find_var(std::vector<uint8_t> &bytes, const std::string &name, uint32_t *size) {
  const std::string key = std::string(1, char(name.size())) + name;
  for (size_t i = 0; i + key.size() + 4 <= bytes.size(); i++) {
    if (std::memcmp(bytes.data() + i, key.data(), key.size()) != 0) continue;
    uint8_t *p = bytes.data() + i + key.size();
    *size = uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
    return p + 4;
  }
  return nullptr;
}

void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

TEST_F(VdcRegisterTest, SectionRoundTripsWithThePackedSpriteList) {
  write_vram(0x0100, {0x0F0F, 0xF0F0});
  vdc->sprites[0] = SpriteLineEntry{0x1234, 0x10080, 0x50, {0x1111, 0x2222, 0x3333, 0x4444}};
  vdc->active_sprites = 1;
  std::vector<uint8_t> bytes = save_section(vdc);
  uint32_t size = 0;
  const uint8_t *extra = find_var(bytes, "ExtraState", &size);
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(size, 2176u);
  const uint8_t first[17] = {0x34, 0x12, 0, 0, 0x80, 0x00, 0x01, 0, 0x50,
                             0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44};
  EXPECT_EQ(std::memcmp(extra, first, 17), 0);
  ASSERT_NE(find_var(bytes, "VRAM", &size), nullptr);
  EXPECT_EQ(size, 131072u);

  VdcState *other = vdc_create(false, 65536);
  vdc_power(other);
  ASSERT_TRUE(load_section(other, bytes));
  EXPECT_EQ(other->sprites[0].x, 0x1234u & 0x7FF);
  EXPECT_EQ(other->sprites[0].plane[3], 0x4444);
  EXPECT_EQ(std::memcmp(other->bg_tile_cache, vdc->bg_tile_cache, sizeof vdc->bg_tile_cache), 0)
      << "the tile cache is rebuilt from VRAM";
  set(VDC_CR, 0x00C0);
  set(VDC_HDR, 31);
  vdc_write16(other, 0, VDC_CR);
  vdc_write16(other, 1, 0x00C0);
  vdc_write16(other, 0, VDC_HDR);
  vdc_write16(other, 1, 31);
  std::vector<uint16_t> a(4000), b(4000);
  vdc_run(vdc, 4000, a.data(), false);
  vdc_run(other, 4000, b.data(), false);
  EXPECT_EQ(a, b);
  vdc_free(other);
}

TEST_F(VdcRegisterTest, HostileSectionValuesAreBroughtIntoRange) {
  set(VDC_CR, 0x00C0);
  set(VDC_HDR, 0x7F7F);
  set(VDC_MWR, 0x0070);
  std::vector<uint8_t> bytes = save_section(vdc);
  const struct {
    const char *name;
    uint32_t value;
  } hostile[] = {
      {"select", 0xFF},           {"HPhase", 99},
      {"VPhase", 0xFFFFFFFB},     {"HPhaseCounter", 0x80000000},
      {"VPhaseCounter", 0x80000000}, {"HDW_cache", 0x7FFFFFFF},
      {"HDS_cache", 0xFFFFFFFF},  {"HDE_cache", 0x80000000},
      {"HSW_cache", 0x7FFFFFFF},  {"VDW_cache", 0xFFFFFFFF},
      {"active_sprites", 1000},   {"RCR", 0xFFFF},
      {"BXR", 0xFFFF},            {"BYR", 0xFFFF},
      {"VDMA_CycleCounter", 0xFFFFFFF9}, {"sat_dma_counter", 0x7FFFFFFF},
      {"mystery_counter", 0xFFFFFFFF}, {"sprite_cg_fetch_counter", 0xFFFFFFCE},
      {"BG_XOffset", 0x80000000}, {"BG_YOffset", 0xFFFFFFF0},
      {"BG_YMoo", 0x7FFFFFFF},    {"RCRCount", 0x7FFFFFFF},
      {"VCR_cache", 0xFFFFFFFF},  {"VDS_cache", 0x7FFFFFFF},
  };
  for (const auto &h : hostile) {
    uint32_t size = 0;
    uint8_t *p = find_var(bytes, h.name, &size);
    ASSERT_NE(p, nullptr) << h.name;
    for (uint32_t i = 0; i < size; i++) p[i] = uint8_t(h.value >> (8 * i));
  }
  uint32_t size = 0;
  uint8_t *extra = find_var(bytes, "ExtraState", &size);
  ASSERT_NE(extra, nullptr);
  for (int i = 0; i < 128; i++) put32(extra + 17 * i, 0xFFFFFFF0u);  // x far outside every line
  ASSERT_TRUE(load_section(vdc, bytes));
  EXPECT_LE(vdc_display_width(vdc), 512);
  // Run frames with background, sprites and DMAs: the sanitizers check every access.
  set(VDC_DCR, 0x0010);
  set(VDC_LENR, 0x0100);
  for (int i = 0; i < 8; i++) {
    std::vector<uint16_t> out(2048);
    const int32_t next = vdc_run(vdc, 2048, out.data(), false);
    EXPECT_GE(next, 1);
    EXPECT_LE(next, 1024);
  }
  vdc_write16(vdc, 1, 0x1234);  // the select was bounded to a real register number
}

TEST_F(VdcRegisterTest, PowerLeavesEveryTileDecodingToColourZero) {
  std::vector<uint16_t> ones(0x100, 0xFFFF);
  write_vram(0x0000, ones);
  vdc_power(vdc);
  for (int t = 0; t < 16; t++)
    for (int r = 0; r < 8; r++)
      for (int x = 0; x < 8; x++) ASSERT_EQ(vdc->bg_tile_cache[t][r][x], 0) << t << " " << r << " " << x;
}

}  // namespace

namespace {

// Random register writes, reads, sync edges and runs of any length, skipped or drawn, with every
// register value allowed: the sanitizers check every access, and time always moves forward.
TEST_F(VdcRegisterTest, RandomOperationsStayInBounds) {
  std::mt19937 rng(1234);
  std::vector<uint16_t> out(4096);
  for (int op = 0; op < 100000; op++) {
    switch (rng() % 8) {
      case 0: vdc_write16(vdc, 0, uint16_t(rng())); break;
      case 1:
      case 2: vdc_write16(vdc, 1, uint16_t(rng())); break;
      case 3: vdc_read16(vdc, rng() & 1, rng() & 1); break;
      case 4: vdc_hsync(vdc, rng() & 1); break;
      case 5: vdc_vsync(vdc, rng() & 1); break;
      default: {
        const int32_t clocks = int32_t(rng() % out.size());
        const bool skip = rng() % 4 == 0;
        const int32_t next = vdc_run(vdc, clocks, skip ? nullptr : out.data(), skip);
        ASSERT_GE(next, 1);
        break;
      }
    }
  }
}

}  // namespace
