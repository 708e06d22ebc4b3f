// KING's backgrounds through the whole machine: a synthetic BIOS fills KRAM and the palette and
// programs the backgrounds, and every pixel of the next frame is checked against the picture the
// KRAM content shows, worked out here from the backgrounds' layouts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/core.h"
#include "core/frame.h"
#include "core/host.h"
#include "core/system.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"
#include "video/vce.h"

namespace {

constexpr int32_t VCE_AR = 0x300, VCE_DATA = 0x304;
constexpr int32_t KING_AR = 0x600, KING_DATA = 0x604, KING_DATA_HI = 0x606;
constexpr uint32_t DONE_FLAG = 0x100;  // RAM word the BIOS sets when everything is programmed
constexpr uint16_t NOP = 0x100;
constexpr int PALETTE_ENTRIES = 512;

// Palette entry i (Y in bits 8-15, U bits 4-7, V bits 0-3); entry 0 is the backdrop.
uint16_t palette_entry(uint32_t i) {
  // The factor 37 is odd, so 256 entries in a row have different Y values; after that the table
  // repeats. Entry 1 is Y 0x45, U 5, V 4, or 0x4554.
  return uint16_t((0x20 + i * 37) & 0xFF) << 8 | ((i * 5) & 0xF) << 4 | ((i * 3 + 1) & 0xF);
}
// Spreads an entry into 8 bits per component, with the 4-bit U and V in the top of their bytes:
// 0x4554 becomes 0x455040.
uint32_t entry_yuv(uint16_t e) { return uint32_t(e >> 8) << 16 | uint32_t((e >> 4) & 0xF) << 12 | (e & 0xF) << 4; }
uint32_t palette_yuv(uint32_t i) { return entry_yuv(palette_entry(i)); }

// A BIOS that writes registers and copies tables from ROM into KRAM and the palette.
class SceneBios {
 public:
  SceneBios() : a_(0xFFF00000) {}
  void vce(uint16_t ar, uint16_t value) { out(ar, VCE_AR), out(value, VCE_DATA); }
  void king(uint16_t ar, uint16_t value) { out(ar, KING_AR), out(value, KING_DATA); }
  // words from ROM into KRAM page 0 at the word address, through the write port (increment 1).
  void kram(uint32_t address, std::vector<uint16_t> words) {
    // The address register takes two writes: the low 16 bits through king(), which leaves register
    // 0x0D selected, then the upper bits and the increment through the high port. For 0x21000
    // these are 0x1000 and 2 | 4 = 6. Register 0x0E is selected last because copy() writes only
    // data.
    king(0x0D, uint16_t(address));
    out(uint16_t(address >> 16 | 1u << 2), KING_DATA_HI);
    out(0x0E, KING_AR);
    copy(std::move(words), KING_DATA);
  }
  void palette() {
    // Register 1 sets the starting entry and register 2 takes the data; the copy relies on the
    // entry number advancing with each write.
    vce(1, 0);
    out(2, VCE_AR);
    std::vector<uint16_t> entries;
    for (int i = 0; i < PALETTE_ENTRIES; i++) entries.push_back(palette_entry(uint32_t(i)));
    copy(std::move(entries), VCE_DATA);
  }
  std::vector<uint8_t> image() {
    // Must be called last: the flag is stored after the code emitted so far, and the tables land
    // behind the idle loop, where execution does not reach them.
    a_.mov_imm(1, R1);
    a_.st_w(R1, DONE_FLAG, R0);
    a_.label("idle");
    a_.halt();
    a_.br("idle");
    for (size_t t = 0; t < tables_.size(); t++) {
      a_.align(4);
      a_.label("table" + std::to_string(t));
      for (uint16_t w : tables_[t]) a_.half(w);
    }
    // The V810 starts at 0xFFFFFFF0 after reset, too close to the top of memory for the program,
    // so a jump leads to the start of the ROM.
    a_.org(0xFFFFFFF0);
    a_.jr_abs(0xFFF00000);
    std::vector<uint8_t> bios = a_.bios_image();
    EXPECT_TRUE(a_.ok()) << a_.error();
    return bios;
  }

 private:
  void out(uint16_t value, int32_t port) {
    a_.movea(value, R0, R1);
    a_.out_h(R1, port, R0);
  }
  // Emits a loop that sends a table to one port. The table's number is taken before it is stored,
  // which is how the label matches the one image() writes later. The words must not be empty: the
  // count is tested after the decrement, so 0 would wrap to 0xFFFFFFFF and carry on.
  void copy(std::vector<uint16_t> words, int32_t port) {
    const std::string t = std::to_string(tables_.size()), loop = "copy" + t;
    a_.la("table" + t, R10);
    a_.mov32(uint32_t(words.size()), R12);
    a_.label(loop);
    a_.ld_h(0, R10, R13);
    a_.out_h(R13, port, R0);
    a_.add_imm(2, R10);
    a_.add_imm(-1, R12);
    a_.bnz(loop);
    tables_.push_back(std::move(words));
  }
  V810Asm a_;
  std::vector<std::vector<uint16_t>> tables_;
};

// One background of a scene: its registers, micro-program slots, KRAM, and the pixel it shows at
// (x, visible line) as YUV, if any.
struct Layer {
  int n;
  uint32_t nibble;
  // Width exponent in the high nibble and height in the low one, so 0x76 is 128 x 64. BG0 keeps
  // its sub-screen's size in the high byte.
  uint16_t size;
  bool wrap;
  // In steps of 0x400 words, with bit 7 choosing the KRAM half: 0x84 is 0x20000 + 0x1000 =
  // 0x21000.
  uint8_t bat, cg;
  // Two's complement in 11 bits for BG0 and 10 bits for the others: 0x7FD is -3, and 0x3E8 is 1000
  // - 1024 = -24.
  uint16_t x_scroll, y_scroll;
  // Slot number and value. Slots 0-7 serve fetches from half 0 and 8-15 those from half 1. Layers
  // shown together must use different slots, as scene_bios() lets a later layer overwrite an
  // earlier one.
  std::vector<std::pair<int, uint16_t>> slots;
  void (*extra)(SceneBios &);  // KRAM and any further registers
  std::optional<uint32_t> (*pixel)(int x, int y);
};

uint16_t cg_slot(int bg, int index, bool tiles) { return uint16_t(bg << 6 | (tiles ? 0x08 : 0) | index); }
uint16_t bat_slot(int bg) { return uint16_t(bg << 6 | 0x10); }
std::vector<std::pair<int, uint16_t>> cg_slots(int bg, int first, int count, bool tiles) {
  std::vector<std::pair<int, uint16_t>> s;
  for (int j = 0; j < count; j++) s.push_back({first + j, cg_slot(bg, j, tiles)});
  return s;
}

// BG0, 16-bit YUV bitmap 64 x 32 at word 0, wrapped, scrolled by (5, -3).
uint16_t yuv_word(uint32_t px, uint32_t py) {
  // Y runs from 0x10 to 0xEF and so is never 0, which would make the pixel transparent.
  return uint16_t((0x10 + (px + 3 * py) % 0xE0) << 8 | (px & 0xF) << 4 | (py & 0xF));
}
const Layer YUV_BITMAP{
    0, 4, 0x6565, true, 0, 0x00, 5, 0x7FD, cg_slots(0, 0, 8, false),
    [](SceneBios &b) {
      std::vector<uint16_t> w;
      for (uint32_t py = 0; py < 32; py++)
        for (uint32_t px = 0; px < 64; px++) w.push_back(yuv_word(px, py));
      b.kram(0, w);
    },
    [](int x, int y) -> std::optional<uint32_t> {
      const uint16_t w = yuv_word(uint32_t(x + 5) & 63, uint32_t(y - 3) & 31);
      return uint32_t(w >> 8) << 16 | uint32_t(w & 0xF0) << 8 | uint32_t(w & 0xF) << 4;
    }};

// BG1, 8-bit palette bitmap 128 x 64 at 0x2000, not wrapped, scrolled by (-24, 10); palette base 2.
uint32_t byte_pixel(uint32_t px, uint32_t py) { return (px + 2 * py) & 0xFF; }
const Layer PALETTE_BITMAP{
    1, 3, 0x76, false, 0, 0x08, 0x3E8, 10, cg_slots(1, 0, 4, false),
    [](SceneBios &b) {
      std::vector<uint16_t> w;
      for (uint32_t py = 0; py < 64; py++)
        for (uint32_t px = 0; px < 128; px += 2)
          w.push_back(uint16_t(byte_pixel(px, py) << 8 | byte_pixel(px + 1, py)));
      b.kram(0x2000, w);
    },
    [](int x, int y) -> std::optional<uint32_t> {
      const int u = x - 24, v = y + 10;
      if (u < 0 || u >= 128 || v < 0 || v >= 64) return std::nullopt;
      const uint32_t p = byte_pixel(uint32_t(u), uint32_t(v));
      if (p == 0) return std::nullopt;
      return palette_yuv(2 + p);
    }};

// BG2, 4-bit tiles: 8 x 8 cells, BAT at 0x21000 (half 1), CG at 0x4000, wrapped, scrolled (3, -7).
uint32_t tile4_of(uint32_t c, uint32_t r) { return 1 + (c + r) % 4; }
uint32_t palette4_of(uint32_t c, uint32_t r) { return (c * 3 + r) & 0xF; }
uint32_t tile4_pixel(uint32_t t, uint32_t tx, uint32_t ty) { return (tx + ty + t) & 0xF; }
const Layer TILES_4BIT{
    2, 2 | 8, 0x66, true, 0x84, 0x10, 3, 0x3F9,
    {{4, cg_slot(2, 0, true)}, {5, cg_slot(2, 1, true)}, {8, bat_slot(2)}},
    [](SceneBios &b) {
      std::vector<uint16_t> bat, cg(5 * 16);
      for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 8; c++) bat.push_back(uint16_t(palette4_of(c, r) << 12 | tile4_of(c, r)));
      // Four pixels to a word, leftmost in the top nibble: tx = 5 falls in word 1 of its row,
      // shifted by 12 - 4 = 8. Tile 0 is filled too, though the BAT names tiles 1 to 4.
      for (uint32_t t = 0; t < 5; t++)
        for (uint32_t ty = 0; ty < 8; ty++)
          for (uint32_t tx = 0; tx < 8; tx++)
            cg[t * 16 + ty * 2 + tx / 4] |= uint16_t(tile4_pixel(t, tx, ty) << (12 - 4 * (tx & 3)));
      b.kram(0x21000, bat);
      b.kram(0x4000, cg);
    },
    [](int x, int y) -> std::optional<uint32_t> {
      const uint32_t px = uint32_t(x + 3) & 63, py = uint32_t(y - 7) & 63, c = px >> 3, r = py >> 3;
      const uint32_t p = tile4_pixel(tile4_of(c, r), px & 7, py & 7);
      if (p == 0) return std::nullopt;
      return palette_yuv(palette4_of(c, r) * 16 + p);
    }};

// BG3, 2-bit tiles: 4 x 4 cells, BAT at 0x20400 (half 1), CG at 0x6000, not wrapped, scrolled
// (-8, 0); palette base 32.
uint32_t tile2_pixel(uint32_t t, uint32_t tx, uint32_t ty) { return (tx + ty + t) & 3; }
const Layer TILES_2BIT{
    3, 1 | 8, 0x55, false, 0x81, 0x18, 0x3F8, 0,
    {{6, cg_slot(3, 0, true)}, {9, bat_slot(3)}},
    [](SceneBios &b) {
      std::vector<uint16_t> bat, cg(4 * 8);
      for (uint32_t r = 0; r < 4; r++)
        for (uint32_t c = 0; c < 4; c++) bat.push_back(uint16_t(((c + r) & 3) << 12 | (c ^ r) % 4));
      for (uint32_t t = 0; t < 4; t++)
        for (uint32_t ty = 0; ty < 8; ty++)
          for (uint32_t tx = 0; tx < 8; tx++) cg[t * 8 + ty] |= uint16_t(tile2_pixel(t, tx, ty) << (14 - 2 * tx));
      b.kram(0x20400, bat);
      b.kram(0x6000, cg);
    },
    [](int x, int y) -> std::optional<uint32_t> {
      const int u = x - 8;
      if (u < 0 || u >= 32 || y >= 32) return std::nullopt;
      const uint32_t c = uint32_t(u) >> 3, r = uint32_t(y) >> 3;
      const uint32_t p = tile2_pixel((c ^ r) % 4, uint32_t(u) & 7, uint32_t(y) & 7);
      if (p == 0) return std::nullopt;
      return palette_yuv(32 + ((c + r) & 3) * 4 + p);
    }};

// BG0, 2-bit bitmap 32 x 32 at 0x8000, wrapped, not scrolled; palette base 0.
uint32_t bit2_pixel(uint32_t px, uint32_t py) { return ((px >> 2) + py) & 3; }
const Layer BITMAP_2BIT{
    0, 1, 0x5555, true, 0, 0x20, 0, 0, {{7, cg_slot(0, 0, false)}},
    [](SceneBios &b) {
      std::vector<uint16_t> w(32 * 4);
      for (uint32_t py = 0; py < 32; py++)
        for (uint32_t px = 0; px < 32; px++) w[py * 4 + px / 8] |= uint16_t(bit2_pixel(px, py) << (14 - 2 * (px & 7)));
      b.kram(0x8000, w);
    },
    [](int x, int y) -> std::optional<uint32_t> {
      const uint32_t p = bit2_pixel(uint32_t(x) & 31, uint32_t(y) & 31);
      if (p == 0) return std::nullopt;
      return palette_yuv(p);
    }};

// BG0, 8-bit bitmap main screen 32 x 32 at 0xA000 (colour 3 + row) with a 16 x 16 sub-screen at
// 0xC000 (colour 200 + column), wrapped.
const Layer SUB_SCREEN{
    0, 3, 0x4455, true, 0, 0x28, 0, 0, cg_slots(0, 0, 4, false),
    [](SceneBios &b) {
      std::vector<uint16_t> main, sub;
      for (uint32_t py = 0; py < 32; py++)
        for (uint32_t px = 0; px < 32; px += 2) main.push_back(uint16_t((3 + py) * 0x0101));
      for (uint32_t py = 0; py < 16; py++)
        for (uint32_t px = 0; px < 16; px += 2) sub.push_back(uint16_t((200 + px) << 8 | (201 + px)));
      b.kram(0xA000, main);
      b.kram(0xC000, sub);
      // scene_bios() has already pointed the sub-screen at the main CG, and extra() runs after
      // that, so this write wins: 0x30 x 0x400 = 0xC000.
      b.king(0x23, 0x30);  // sub-screen CG
    },
    [](int x, int y) -> std::optional<uint32_t> {
      // The main screen shows once, at the origin; beyond it the 16 x 16 sub-screen repeats in
      // both directions. Its colour depends on the column alone, so x = 37 gives 200 + 5 = 205 on
      // whatever row.
      if (x < 32 && y < 32) return palette_yuv(3 + uint32_t(y));
      return palette_yuv(200 + (uint32_t(x) & 15));
    }};

// BG0, affine: an 8-bit bitmap 64 x 64 at 0xE000, wrapped, turned by about 30 degrees and scaled
// by 1.5 about (32, 40), with scrolls (6, -2).
uint32_t affine_colour(uint32_t u, uint32_t v) { return 1 + ((u / 4 + v / 4 * 3) & 0x7F); }
// 1.5 cos 30 x 256 is about 333 and 1.5 sin 30 x 256 is 192, so one pixel along the line moves
// about 1.5 bitmap pixels.
constexpr int16_t AFF_A = 333, AFF_B = -192, AFF_C = 192, AFF_D = 333, AFF_CX = 32, AFF_CY = 40;
const Layer AFFINE{
    0, 3, 0x6666, true, 0, 0x38, 6, 0x7FE, {},
    [](SceneBios &b) {
      std::vector<uint16_t> w;
      for (uint32_t v = 0; v < 64; v++)
        for (uint32_t u = 0; u < 64; u += 2) w.push_back(uint16_t(affine_colour(u, v) << 8 | affine_colour(u + 1, v)));
      b.kram(0xE000, w);
      const int16_t regs[6] = {AFF_A, AFF_B, AFF_C, AFF_D, AFF_CX, AFF_CY};
      for (int i = 0; i < 6; i++) b.king(uint16_t(0x38 + i), uint16_t(regs[i]));
    },
    [](int x, int y) -> std::optional<uint32_t> {
      // The scrolls 6 and -2 are taken relative to the centre before the matrix applies. At (0, 0)
      // dx = -26 and dy = -42, so X = 8192 - 8658 + 8064 = 7598, u = 29, and Y = -8738, which
      // shifts to -35 and wraps to v = 29.
      const int32_t dx = 6 - AFF_CX, dy = -2 + y - AFF_CY;
      const int32_t X = AFF_CX * 256 + AFF_A * dx + AFF_B * dy + AFF_A * x;
      const int32_t Y = AFF_CY * 256 + AFF_C * dx + AFF_D * dy + AFF_C * x;
      return palette_yuv(affine_colour(uint32_t(X >> 8) & 63, uint32_t(Y >> 8) & 63));
    }};

struct Scene {
  const char *name;
  std::vector<const Layer *> layers;
  // Three bits per background from BG0 up: 0 hides it and a higher number is nearer the front. Bit
  // 12 turns on the affine BG0. 02012 gives BG0 2, BG1 1, BG2 0 and BG3 2.
  uint16_t priority;  // KING's priority register
};

std::vector<uint8_t> scene_bios(const Scene &s) {
  SceneBios b;
  b.palette();
  b.vce(5, 0x0100);  // BG0 palette base 0, BG1 base 2
  b.vce(6, 0x1000);  // BG2 base 0, BG3 base 32
  b.vce(9, 0x0000);
  uint16_t bgmode = 0, scroll_mode = 0;
  uint16_t slots[16];
  for (uint16_t &slot : slots) slot = NOP;
  for (const Layer *l : s.layers) {
    bgmode |= uint16_t(l->nibble << (4 * l->n));
    scroll_mode |= uint16_t(l->wrap ? 1 << l->n : 0);
    for (const auto &[i, v] : l->slots) slots[i] = v;
  }
  b.king(0x10, bgmode);
  b.king(0x12, s.priority);
  b.king(0x16, scroll_mode);
  for (const Layer *l : s.layers) {
    static const uint16_t BAT_AR[4] = {0x20, 0x24, 0x28, 0x2A}, CG_AR[4] = {0x21, 0x25, 0x29, 0x2B};
    b.king(uint16_t(0x2C + l->n), l->size);
    b.king(BAT_AR[l->n], l->bat);
    b.king(CG_AR[l->n], l->cg);
    // The sub-screen starts out at the main screen's addresses, so that with equal sizes a wrapped
    // BG0 repeats the same picture past its edges.
    if (l->n == 0) {
      b.king(0x22, l->bat);
      b.king(0x23, l->cg);
    }
    b.king(uint16_t(0x30 + 2 * l->n), l->x_scroll);
    b.king(uint16_t(0x31 + 2 * l->n), l->y_scroll);
    l->extra(b);
  }
  // Register 0x13 sets the first slot, and the sixteen writes to 0x14 rely on the slot number
  // advancing. The program is switched on through 0x15 once its slots are in place.
  b.king(0x13, 0);
  for (uint16_t slot : slots) b.king(0x14, slot);
  b.king(0x15, 1);
  b.vce(0, 0x3C00);  // KING BG0-BG3 shown; the backdrop is palette entry 0
  return b.image();
}

using KingBgMachineTest = MachineTest;

TEST_F(KingBgMachineTest, ScenesShowTheirKramContentPixelForPixel) {
  const Scene scenes[] = {
      {"16-bit YUV bitmap, wrapped", {&YUV_BITMAP}, 01},
      {"8-bit palette bitmap, scrolled without wrap", {&PALETTE_BITMAP}, 01 << 3},
      {"4-bit tiles, wrapped", {&TILES_4BIT}, 01 << 6},
      {"2-bit tiles, without wrap", {&TILES_2BIT}, 01 << 9},
      {"BG0 sub-screen", {&SUB_SCREEN}, 01},
      {"affine BG0, rotated and scaled", {&AFFINE}, 0x1000 | 01},
      {"four backgrounds, BG3 in front", {&BITMAP_2BIT, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 04321},
      {"four backgrounds, BG0 in front", {&BITMAP_2BIT, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 01234},
      {"four backgrounds in one field", {&BITMAP_2BIT, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 01111},
      {"four backgrounds, two fields, BG2 hidden", {&BITMAP_2BIT, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 02012},
      {"affine BG0 behind three others", {&AFFINE, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 0x1000 | 02221},
      {"affine BG0 in front of three others", {&AFFINE, &PALETTE_BITMAP, &TILES_4BIT, &TILES_2BIT}, 0x1000 | 01117},
  };
  for (const Scene &s : scenes) {
    SCOPED_TRACE(s.name);
    system_close();
    power_on_with(scene_bios(s));
    int frames = 0;
    // Sixty frames bound the wait, so a BIOS that hangs fails the test instead of stalling it.
    while (bus_state.ram[DONE_FLAG] == 0 && frames < 60) {
      system_run_frame();
      frames++;
    }
    ASSERT_NE(bus_state.ram[DONE_FLAG], 0) << "the BIOS did not finish";
    // The frame in which the flag was set may have been partly drawn while registers were still
    // changing, so the check uses a further, complete one.
    system_run_frame();
    int mismatches = 0;
    for (int r = 0; r < FRAME_SURFACE_HEIGHT && mismatches < 5; r++) {
      for (int x = 0; x < 256 && mismatches < 5; x++) {
        std::optional<uint32_t> want;
        int front = 0;
        for (const Layer *l : s.layers) {
          const int field = (s.priority >> (3 * l->n)) & 7;
          // Only a lower field loses here, so between equal fields the later layer wins; the
          // scenes list layers by rising number, which puts BG3 in front of BG0. front changes
          // only on an opaque pixel, so a transparent one leaves what lies behind.
          if (field == 0 || field < front) continue;
          if (std::optional<uint32_t> p = l->pixel(x, r)) {
            want = p;
            front = field;
          }
        }
        const uint32_t expected = vce_yuv_to_argb(want ? *want : palette_yuv(0));
        const uint32_t got = gdi_surface_pointer[r * FRAME_SURFACE_WIDTH + x];
        if (got != expected) {
          ADD_FAILURE() << "row " << r << " x " << x << ": 0x" << std::hex << got << " instead of 0x" << expected;
          mismatches++;
        }
      }
    }
  }
}

}  // namespace
