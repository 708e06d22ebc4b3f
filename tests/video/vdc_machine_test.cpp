// The VDCs through the whole machine: an assembled BIOS plays a list of I/O writes that sets up the
// VCE and one or both VDCs (registers, VRAM, sprite table), and the frame surface is compared with
// pictures computed here, pixel by pixel, from the VRAM contents and the register values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/system.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"
#include "tests/support/vdc_fixture.h"
#include "video/vce.h"
#include "video/vdc.h"

namespace {

constexpr uint32_t SCRIPT_BASE = 0xFFF20000;
constexpr uint32_t SCRIPT_END = 0xFFFFFFFF;
constexpr uint32_t LEVEL8_VECTOR = 0xFFFFFE80;
constexpr int32_t SCRIPT_DONE_ADDRESS = 0x100;  // in RAM
constexpr int VISIBLE_ROWS = 240;

// VCE registers.
constexpr uint16_t VCE_PICTURE_MODE = 0, VCE_PALETTE_ADDRESS = 1, VCE_PALETTE_DATA = 2;
constexpr uint16_t VCE_PALETTE_OFFSET_VDC = 4, VCE_PRIORITY_VDC = 8;
constexpr uint16_t PICTURE_MODE_7MHZ = 0x0008, PICTURE_MODE_VDC_LAYERS = 0x0300;

// VRAM layout of every scene: the map at 0, tiles from 0x200 (words 0x2000 on), sprite patterns
// from 0x100 (words 0x4000 on), the sprite table at 0x7F00.
constexpr uint16_t TILE_BASE = 0x200;
constexpr uint16_t PATTERN_BASE = 0x100;
constexpr uint16_t SAT_ADDRESS = 0x7F00;
constexpr int TILE_COUNT = 64, PATTERN_COUNT = 64;

// A list of 16-bit I/O writes, played by the BIOS in order.
struct IoScript {
  std::vector<std::pair<uint32_t, uint16_t>> writes;
  void out(uint32_t port, uint16_t value) { writes.push_back({port, value}); }
  void vce(uint16_t reg, uint16_t value) {
    out(0x300, reg);
    out(0x304, value);
  }
  static uint32_t vdc_port(int chip) { return 0x400 + 0x100 * uint32_t(chip); }
  void vdc(int chip, uint16_t reg, uint16_t value) {
    out(vdc_port(chip), reg);
    out(vdc_port(chip) + 4, value);
  }
  void vram(int chip, uint16_t address, const std::vector<uint16_t> &words) {
    vdc(chip, VDC_MAWR, address);
    out(vdc_port(chip), VDC_VWR);
    for (uint16_t w : words) out(vdc_port(chip) + 4, w);
  }
};

// The BIOS: plays the script, then, with a raster handler, enables the first VDC's interrupt, whose
// handler scrolls the background by `raster_bxr` at the raster line and back at vertical blank;
// then halts for ever.
std::vector<uint8_t> script_bios(const IoScript &script, bool raster_handler, uint16_t raster_bxr) {
  V810Asm a(0xFFF00000);
  a.mov32(SCRIPT_BASE, R5);
  a.mov_imm(-1, R8);
  a.label("next");
  a.ld_w(0, R5, R6);
  a.ld_w(4, R5, R7);
  a.cmp(R8, R6);
  a.be("played");
  a.out_h(R7, 0, R6);
  a.addi(8, R5, R5);
  a.br("next");
  a.label("played");
  a.movea(1, R0, R1);  // tells the test the script has been played
  a.st_w(R1, SCRIPT_DONE_ADDRESS, R0);
  if (raster_handler) {
    a.movea(0x77, R0, R1);  // unmask source 4, the first VDC
    a.out_h(R1, 0xE40, R0);
    a.ldsr(R0, SR_PSW);
  }
  a.label("idle");
  a.halt();
  a.br("idle");
  // Raster compare: BXR = raster_bxr; vertical blank: BXR = 0 for the next frame's top.
  a.label("raster");
  a.in_h(0x400, R0, R20);  // status read: acknowledges the interrupt
  a.movea(raster_bxr, R0, R21);
  a.andi(0x20, R20, R22);
  a.bz("write_bxr");
  a.mov(R0, R21);
  a.label("write_bxr");
  a.movea(VDC_BXR, R0, R23);
  a.out_h(R23, 0x400, R0);
  a.out_h(R21, 0x404, R0);
  a.reti();
  a.org(SCRIPT_BASE);
  for (const auto &w : script.writes) {
    a.word(w.first);
    a.word(w.second);
  }
  a.word(SCRIPT_END);
  a.word(0);
  a.org(LEVEL8_VECTOR);
  a.jr("raster");
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  return a.bios_image();
}


struct VdcScene {
  std::vector<uint16_t> vram = std::vector<uint16_t>(0x10000);
  uint16_t cr = 0, mwr = 0, bxr = 0, byr = 0;
  uint16_t hsr = 0x0202, hdr = 0x031F;   // HSW 2, HDS 2, HDW 31, HDE 3: 256 dots from the line start
  uint16_t vsr = 0x1102, vdr = 239, vcr = 4;  // VSW 2 + VDS 17: display line 0 on frame row 0
  int display_width() const { return (hdr & 0x7F) * 8 + 8; }
  uint16_t sat(int i, int w) const { return vram[SAT_ADDRESS + 4 * i + w]; }
};

// One background pixel as a VdcPixel, from the map and tile words directly.
uint16_t model_bg(const VdcScene &s, int line, int x) {
  static const int widths[4] = {32, 64, 128, 128};
  const int mw = widths[(s.mwr >> 4) & 3], mh = (s.mwr & 0x40) ? 64 : 32;
  const int X = s.bxr + x, Y = s.byr + line;
  const int col = (X >> 3) & (mw - 1), row = (Y >> 3) & (mh - 1);
  const uint16_t m = s.vram[row * mw + col];
  const int tile = m & 0xFFF;
  const uint16_t w0 = s.vram[(tile * 16 + (Y & 7)) & 0xFFFF], w1 = s.vram[(tile * 16 + (Y & 7) + 8) & 0xFFFF];
  const int b = 7 - (X & 7);
  int colour = ((w0 >> b) & 1) | ((w0 >> (b + 8)) & 1) << 1 | ((w1 >> b) & 1) << 2 | ((w1 >> (b + 8)) & 1) << 3;
  if ((s.mwr & 3) == 3) colour &= (s.mwr & 0x80) ? 0xC : 0x3;
  return uint16_t(colour | (m >> 12) << 4);
}

// The front-most sprite pixel at x as a VdcPixel (0 when none), together with its priority bit.
// Sprites are taken in table order as 16-pixel slices; slices past the sixteenth are not shown.
uint16_t model_sprite(const VdcScene &s, int line, int x, bool *in_front) {
  static const int heights[4] = {16, 32, 64, 64};
  int slices = 0;
  for (int i = 0; i < 64; i++) {
    const uint16_t attr = s.sat(i, 3);
    const int h = heights[(attr >> 12) & 3], w = (attr & 0x100) ? 32 : 16;
    const int y = (s.sat(i, 0) & 0x3FF) - 64;
    if (line < y || line >= y + h) continue;
    const int first_slice = slices;
    slices += w / 16;
    const int c = x - ((s.sat(i, 1) & 0x3FF) - 32);
    if (c < 0 || c >= w) continue;
    if (first_slice + c / 16 >= 16) continue;
    const int r = (attr & 0x8000) ? h - 1 - (line - y) : line - y;
    const int cf = (attr & 0x800) ? w - 1 - c : c;
    int pattern = (s.sat(i, 2) >> 1) & 0x3FF;
    if (w == 32) pattern &= ~1;
    if (h == 32) pattern &= ~2;
    if (h == 64) pattern &= ~6;
    pattern += (r >> 4) * 2 + (cf >> 4);
    const int a = pattern * 64 + (r & 15), bit = 15 - (cf & 15);
    int colour = 0;
    if ((s.mwr & 0xC) == 0x4) {  // two-colour sprites: planes 0-1, or 2-3 when bit 0 of word 2 is set
      const int planes = (s.sat(i, 2) & 1) ? a + 32 : a;
      for (int p = 0; p < 2; p++) colour |= ((s.vram[(planes + 16 * p) & 0xFFFF] >> bit) & 1) << p;
    } else {
      for (int p = 0; p < 4; p++) colour |= ((s.vram[(a + 16 * p) & 0xFFFF] >> bit) & 1) << p;
    }
    if (!colour) continue;
    *in_front = attr & 0x80;
    return uint16_t(0x100 | (attr & 0xF) << 4 | colour);
  }
  return 0;
}

uint16_t model_pixel(const VdcScene &s, int line, int x) {
  if (x >= s.display_width() || x >= 512) return 0x100;
  const uint16_t bg = (s.cr & 0x80) ? model_bg(s, line, x) : uint16_t((s.cr & 0x40) ? 0x100 : 0);
  if (!(s.cr & 0x40)) return bg;
  bool in_front = false;
  const uint16_t sp = model_sprite(s, line, x, &in_front);
  if ((sp & 0xF) && (in_front || !(bg & 0xF))) return sp;
  return bg;
}

// Palette entry of a VdcPixel with the sprites' palette base at 256; entry 0 (the backdrop) when transparent.
int palette_entry(uint16_t p) {
  if (!(p & 0xF)) return 0;
  return (p & 0x100) ? 256 + (p & 0xFF) : (p & 0xFF);
}

// Palette entry i: Y = i & 0xFF, U 0x8 for entries below 256, 0xC above; V 0x8.
uint16_t palette_word(int i) { return uint16_t((i & 0xFF) << 8 | (i < 256 ? 0x8 : 0xC) << 4 | 0x8); }

void vce_setup(IoScript &s, bool fast_clock) {
  s.vce(VCE_PALETTE_ADDRESS, 0);
  s.out(0x300, VCE_PALETTE_DATA);
  for (int i = 0; i < 512; i++) s.out(0x304, palette_word(i));
  s.vce(VCE_PALETTE_OFFSET_VDC, 0x8000);  // sprites from entry 256
  s.vce(VCE_PRIORITY_VDC, 0x0021);        // VDC background level 2, sprites level 3
  s.vce(VCE_PICTURE_MODE, uint16_t(PICTURE_MODE_VDC_LAYERS | (fast_clock ? PICTURE_MODE_7MHZ : 0)));
}

void vdc_setup(IoScript &s, int chip, const VdcScene &v) {
  s.vdc(chip, VDC_MWR, v.mwr);
  s.vdc(chip, VDC_HSR, v.hsr);
  s.vdc(chip, VDC_HDR, v.hdr);
  s.vdc(chip, VDC_VSR, v.vsr);
  s.vdc(chip, VDC_VDR, v.vdr);
  s.vdc(chip, VDC_VCR, v.vcr);
  s.vdc(chip, VDC_BXR, v.bxr);
  s.vdc(chip, VDC_BYR, v.byr);
  // Only the words a scene uses: the map and tiles with the background on, the patterns with
  // sprites on, and the sprite table.
  static const int map_widths[4] = {32, 64, 128, 128};
  const int map_words = map_widths[(v.mwr >> 4) & 3] * ((v.mwr & 0x40) ? 64 : 32);
  if (v.cr & 0x80) {
    s.vram(chip, 0, std::vector<uint16_t>(v.vram.begin(), v.vram.begin() + map_words));
    s.vram(chip, TILE_BASE * 16, std::vector<uint16_t>(v.vram.begin() + TILE_BASE * 16,
                                                       v.vram.begin() + (TILE_BASE + TILE_COUNT) * 16));
  }
  if (v.cr & 0x40)
    s.vram(chip, PATTERN_BASE * 64, std::vector<uint16_t>(v.vram.begin() + PATTERN_BASE * 64,
                                                          v.vram.begin() + (PATTERN_BASE + PATTERN_COUNT) * 64));
  s.vram(chip, SAT_ADDRESS, std::vector<uint16_t>(v.vram.begin() + SAT_ADDRESS, v.vram.begin() + SAT_ADDRESS + 256));
  s.vdc(chip, VDC_DCR, 0x0010);  // copy the sprite table every frame
  s.vdc(chip, VDC_SATB, SAT_ADDRESS);
  s.vdc(chip, VDC_CR, v.cr);
}

// Random tiles and patterns (about half their pixels transparent) and a random map.
void fill_graphics(VdcScene &v, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int i = 0; i < TILE_COUNT * 16; i++) v.vram[TILE_BASE * 16 + i] = uint16_t(rng() & rng());
  for (int i = 0; i < PATTERN_COUNT * 64; i++) v.vram[PATTERN_BASE * 64 + i] = uint16_t(rng() & rng());
  for (int i = 0; i < 128 * 64; i++) v.vram[i] = uint16_t((rng() % 16) << 12 | (TILE_BASE + rng() % TILE_COUNT));
}

void put_sprite(VdcScene &v, int i, int x, int y, int pattern, uint16_t attr) {
  v.vram[SAT_ADDRESS + 4 * i + 0] = uint16_t(y + 64);
  v.vram[SAT_ADDRESS + 4 * i + 1] = uint16_t(x + 32);
  v.vram[SAT_ADDRESS + 4 * i + 2] = uint16_t((PATTERN_BASE + pattern) << 1);
  v.vram[SAT_ADDRESS + 4 * i + 3] = attr;
}

void hide_sprites(VdcScene &v) {
  for (int i = 0; i < 64; i++) put_sprite(v, i, 0, 400, 0, 0);  // below every display line
}

class VdcMachineTest : public MachineTest {
 protected:
  // Powers on, plays the script, runs two whole frames after it and maps the last one back to
  // palette entries.
  void run_scene(const IoScript &script, bool raster = false, uint16_t raster_bxr = 0) {
    power_on_with(script_bios(script, raster, raster_bxr));
    for (int f = 0; f < 20 && !bus_state.ram[SCRIPT_DONE_ADDRESS]; f++) system_run_frame();
    ASSERT_EQ(bus_state.ram[SCRIPT_DONE_ADDRESS], 1) << "the script was not played in 20 frames";
    for (int f = 0; f < 2; f++) system_run_frame();
    std::map<uint32_t, int> entry_of;
    for (int i = 0; i < 512; i++) {
      const uint32_t argb = vce_palette_to_argb(uint32_t(i));
      ASSERT_EQ(entry_of.count(argb), 0u) << "palette entries " << entry_of[argb] << " and " << i << " look alike";
      entry_of[argb] = i;
    }
    picture.assign(VISIBLE_ROWS, std::vector<int>(FRAME_SURFACE_WIDTH, -1));
    for (int r = 0; r < VISIBLE_ROWS; r++) {
      widths[r] = frame_line_widths[r];
      for (int x = 0; x < widths[r]; x++) {
        auto it = entry_of.find(gdi_surface_pointer[r * FRAME_SURFACE_WIDTH + x]);
        picture[r][x] = it == entry_of.end() ? -1 : it->second;
      }
    }
  }

  // Compares rows with the model; first_row/last_row bound the rows checked, skip_x a column not checked.
  void expect_picture(const std::function<int(int, int)> &expected, int width, const char *name,
                      int skip_x = -1) {
    int failures = 0;
    for (int r = 0; r < VISIBLE_ROWS && failures < 8; r++) {
      ASSERT_EQ(widths[r], width) << name << " row " << r;
      for (int x = 0; x < width && failures < 8; x++) {
        if (x == skip_x) continue;
        const int e = expected(r, x);
        if (picture[r][x] != e) {
          ADD_FAILURE() << name << ": row " << r << " x " << x << " shows entry " << picture[r][x]
                        << ", expected " << e;
          failures++;
        }
      }
    }
  }

  std::vector<std::vector<int>> picture;
  int widths[VISIBLE_ROWS] = {};
};

TEST_F(VdcMachineTest, BackgroundsOfKnownTilesAtScrollsAndMapSizes) {
  const struct {
    const char *name;
    uint16_t mwr, bxr, byr;
  } cases[] = {
      {"32x32 map, no scroll", 0x00, 0, 0},
      {"32x32 map, scrolled and wrapping", 0x00, 250, 200},
      {"64x64 map", 0x50, 13, 27},
      {"128x32 map, X scroll past the map", 0x20, 1000, 300},
      {"128x64 map", 0x70, 517, 401},
      {"two-colour, planes 0-1", 0x03, 5, 3},
      {"two-colour, planes 2-3", 0x83, 5, 3},
  };
  for (const auto &c : cases) {
    VdcScene v;
    fill_graphics(v, 11);
    hide_sprites(v);
    v.cr = 0x0080;
    v.mwr = c.mwr;
    v.bxr = c.bxr;
    v.byr = c.byr;
    IoScript script;
    vce_setup(script, false);
    vdc_setup(script, 0, v);
    run_scene(script);
    expect_picture([&](int r, int x) { return palette_entry(model_pixel(v, r, x)); }, 256, c.name);
    system_close();
  }
}

TEST_F(VdcMachineTest, SpritesOfEverySizeWithFlipsAndPriorities) {
  for (const bool two_colour : {false, true}) {
    const char *name = two_colour ? "two-colour sprites" : "sprites";
    VdcScene v;
    fill_graphics(v, 23);
    hide_sprites(v);
    v.cr = 0x00C0;
    v.mwr = two_colour ? 0x04 : 0x00;
    // Every width and height with every flip, spread over the screen; neighbours overlap each
    // other and half of them stand in front of the background.
    int i = 0;
    for (int size = 0; size < 8; size++) {
      for (int flip = 0; flip < 4; flip++) {
        const uint16_t attr = uint16_t((size & 1) << 8 | (size >> 1) << 12 | (flip & 1) << 11 |
                                       (flip >> 1) << 15 | ((i & 1) << 7) | (i % 16));
        put_sprite(v, i, 10 + (i % 8) * 30, 5 + (i / 8) * 56 + (i % 3) * 7, (i * 8) % PATTERN_COUNT, attr);
        v.vram[SAT_ADDRESS + 4 * i + 2] |= uint16_t((i >> 1) & 1);  // the plane choice in two-colour mode
        i++;
      }
    }
    // Partly off the left and top edges.
    put_sprite(v, 32, -9, -5, 0, 0x1180);
    put_sprite(v, 33, 250, 230, 8, 0x1181);
    IoScript script;
    vce_setup(script, false);
    vdc_setup(script, 0, v);
    run_scene(script);
    expect_picture([&](int r, int x) { return palette_entry(model_pixel(v, r, x)); }, 256, name);
    int sprite_pixels = 0;
    for (const auto &row : picture)
      for (int e : row) sprite_pixels += e >= 256;
    EXPECT_GT(sprite_pixels, 5000) << name << ": the scene shows its sprites";
    system_close();
  }
}

TEST_F(VdcMachineTest, SixteenSliceLimitWithOverflowAndSpriteZeroCollision) {
  const struct {
    const char *name;
    bool sprite0_overlaps;
  } cases[] = {{"sprite 0 overlaps sprite 1", true}, {"only sprites 1 and 2 overlap", false}};
  for (const auto &c : cases) {
    VdcScene v;
    fill_graphics(v, 37);
    hide_sprites(v);
    for (int i = 0x4000 + 0; i < 0x4000 + 64; i++) v.vram[i] = 0xFFFF;  // pattern 0 fully opaque
    v.cr = 0x00C3;  // sprites, background, collision and overflow enabled
    // Line band 100-115: sprite 3 is 32 wide, so sprites 0-14 make 16 slices and 15-19 are dropped.
    for (int s = 3; s < 20; s++) put_sprite(v, s, 12 * s + 30, 100, 0, uint16_t(s == 3 ? 0x0180 : 0x0080));
    put_sprite(v, 0, c.sprite0_overlaps ? 30 : 0, 100, 0, 0x0080);
    put_sprite(v, 1, 36, 100, 0, 0x0080);
    put_sprite(v, 2, c.sprite0_overlaps ? 200 : 44, 100, 0, 0x0080);
    IoScript script;
    vce_setup(script, false);
    vdc_setup(script, 0, v);
    run_scene(script);
    expect_picture([&](int r, int x) { return palette_entry(model_pixel(v, r, x)); }, 256, c.name);
    EXPECT_GE(picture[100][199], 256) << c.name << ": sprite 14, the sixteenth slice, is shown";
    EXPECT_LT(picture[100][225], 256) << c.name << ": sprites 15 and 16 are not";
    const uint16_t status = vdc_read16(system_vdc[0], 0, true);
    EXPECT_EQ(status & 0x02, 0x02) << c.name << ": overflow";
    EXPECT_EQ(status & 0x01, c.sprite0_overlaps ? 0x01 : 0x00) << c.name << ": collision";
    system_close();
  }
}

TEST_F(VdcMachineTest, RasterInterruptReachesTheCpuOnTheProgrammedLine) {
  constexpr int SPLIT_LINE = 100;
  VdcScene v;
  fill_graphics(v, 41);
  hide_sprites(v);
  v.cr = 0x008C;  // background, raster compare and vertical blank interrupts
  IoScript script;
  vce_setup(script, false);
  vdc_setup(script, 0, v);
  script.vdc(0, VDC_RCR, 64 + SPLIT_LINE);
  run_scene(script, true, 40);
  VdcScene after = v;
  after.bxr = 40;
  // The raster interrupt comes at the end of the line before; the handler's BXR write is latched at
  // the next line's start, so the picture splits exactly at the programmed line.
  expect_picture([&](int r, int x) { return palette_entry(model_pixel(r < SPLIT_LINE ? v : after, r, x)); },
                 256, "raster split");
}

TEST_F(VdcMachineTest, BothVdcsCombinedAtTheFastDotClock) {
  const struct {
    const char *name;
    uint16_t hdr0, hdr1;
    int width;
  } cases[] = {
      {"both 336 dots wide", 0x0429, 0x0429, 336},
      {"512 and 336 dots wide", 0x043F, 0x0429, 512},
  };
  for (const auto &c : cases) {
    VdcScene back, front;
    fill_graphics(back, 51);
    hide_sprites(back);
    back.cr = 0x0080;
    back.hsr = 0x0403;  // HSW 3, HDS 4: the window starts 2 dots into the line at 7.16 MHz
    back.hdr = c.hdr0;
    back.bxr = 77;
    fill_graphics(front, 52);
    hide_sprites(front);
    front.cr = 0x0040;  // sprites only: its background is transparent
    front.hsr = 0x0403;
    front.hdr = c.hdr1;
    for (int s = 0; s < 12; s++)
      put_sprite(front, s, 20 + s * 25, 10 + s * 18, s * 2, uint16_t(0x1100 | (s % 16)));
    IoScript script;
    vce_setup(script, true);
    vdc_setup(script, 0, back);
    vdc_setup(script, 1, front);
    run_scene(script);
    // 1,024 cycles of display are 341 dots (342 when the carried fraction is 2/3), so a wider window
    // is cut there; entries the VDCs did not write stay transparent.
    auto expected = [&](int r, int x) {
      const int pos = x - 2;
      if (pos < 0 || x >= 341) return 0;
      const uint16_t a = model_pixel(back, r, pos), b = model_pixel(front, r, pos);
      return palette_entry((b & 0xF) ? b : a);
    };
    expect_picture(expected, c.width, c.name, 341);
    system_close();
  }
}

}  // namespace
