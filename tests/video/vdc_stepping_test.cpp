// The VDC's event stepping: vdc_run reports as its next event only the points at which the VDC acts
// on its own (an enabled interrupt, a DMA leading to one). Random register programs run on two
// instances side by side, one reporting every phase edge (the reference) and one the fast way, each
// driven like KING drives it (never past the event it reported); interrupt times, status, the saved
// state, the line buffer and every output pixel must agree.
#include "video/vdc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/state.h"
#include "tests/support/vdc_fixture.h"
#include "video/vdc_internal.h"

namespace {

constexpr int32_t VRAM_WORDS = 0x2000;
constexpr uint16_t SAT_ADDRESS = 0x1F00;

struct IrqCall {
  int64_t clock;
  int level;
  bool operator==(const IrqCall &) const = default;
};
void PrintTo(const IrqCall &c, std::ostream *os) { *os << (c.level ? "raise@" : "release@") << c.clock; }

// One instance and the clock of the call being run, so its interrupt calls get their time.
struct Runner {
  VdcState *vdc = nullptr;
  int64_t now = 0;
  int64_t call_end = 0;
  int32_t next = 1;
  int64_t calls = 0;
  std::vector<IrqCall> irqs;
  std::vector<uint16_t> out;
};

Runner runners[2];
void reference_irq(int level) { runners[0].irqs.push_back({runners[0].call_end, level}); }
void fast_irq(int level) { runners[1].irqs.push_back({runners[1].call_end, level}); }

// As KING does: a run never goes past the event the VDC last reported, and after anything done to
// the VDC from outside its run the next event is asked for again.
void advance(Runner &r, int64_t clocks, bool skip) {
  while (clocks > 0) {
    const int32_t c = int32_t(clocks < r.next ? clocks : r.next);
    const size_t at = r.out.size();
    if (!skip) r.out.resize(at + size_t(c));
    r.call_end = r.now + c;
    r.next = vdc_run(r.vdc, c, skip ? nullptr : r.out.data() + at, skip);
    r.calls++;
    ASSERT_GE(r.next, 1);
    r.now += c;
    clocks -= c;
  }
  r.call_end = r.now;
}

void touched(Runner &r) { r.next = vdc_run(r.vdc, 0, nullptr, false); }

std::vector<uint8_t> saved(VdcState *vdc) {
  StateBuffer buf{};
  EXPECT_TRUE(vdc_save_load(vdc, &buf, 0, "VDC0"));
  std::vector<uint8_t> bytes(buf.data, buf.data + buf.pos);
  state_buffer_free(&buf);
  return bytes;
}

void set(VdcState *vdc, uint16_t reg, uint16_t value) {
  vdc_write16(vdc, 0, reg);
  vdc_write16(vdc, 1, value);
}

// Geometry values: all zero as at power-on, tiny fields (phases of a few dots), a BIOS's, or any.
uint16_t geometry(std::mt19937 &rng, uint16_t reg) {
  const int pick = int(rng() % 4);
  auto tiny = [&](int shift) { return uint16_t((rng() % 3) << shift); };
  switch (reg) {
    case VDC_HSR:
      if (pick == 0) return 0;
      if (pick == 1) return uint16_t(tiny(0) | tiny(8));
      if (pick == 2) return 0x0202;
      return uint16_t(rng() & 0x7F1F);
    case VDC_HDR:
      if (pick == 0) return 0;
      if (pick == 1) return uint16_t(tiny(0) | tiny(8));
      if (pick == 2) return 0x031F;
      return uint16_t(rng() & 0x7F7F);
    case VDC_VSR:
      if (pick == 0) return 0;
      if (pick == 1) return uint16_t(tiny(0) | tiny(8));
      if (pick == 2) return 0x1102;
      return uint16_t(rng() & 0x3F1F);
    case VDC_VDR:
      if (pick == 0) return 0;
      if (pick == 1) return uint16_t(rng() % 24);
      if (pick == 2) return 239;
      return uint16_t(rng() & 0x1FF);
    default:  // VCR
      if (pick == 0) return 0;
      if (pick == 1) return uint16_t(rng() % 3);
      if (pick == 2) return 4;
      return uint16_t(rng() & 0xFF);
  }
}

// CR: random interrupt enables and layers; external sync now and then.
uint16_t control(std::mt19937 &rng) {
  uint16_t cr = uint16_t(rng() & 0xCF);
  if (rng() % 8 == 0) cr |= uint16_t(rng() & 0x30);
  return uint16_t(cr | (rng() % 4) << 11);
}

void op(std::mt19937 &rng, int *skip_left) {
  const int kind = int(rng() % 100);
  auto both = [](auto &&fn) {
    for (Runner &r : runners) fn(r);
  };
  if (kind < 35) {
    const int band = int(rng() % 10);
    const int64_t clocks = band < 4 ? 1 + rng() % 8 : band < 8 ? 9 + rng() % 400 : 400 + rng() % 6000;
    if (*skip_left > 0) (*skip_left)--;
    else if (rng() % 10 == 0) *skip_left = 3;
    const bool skip = *skip_left > 0;
    both([&](Runner &r) { advance(r, clocks, skip); });
    return;
  }
  if (kind < 70) {
    static constexpr uint16_t REGS[] = {VDC_CR,  VDC_CR,  VDC_RCR,  VDC_BXR,  VDC_BYR,  VDC_MWR,
                                        VDC_HSR, VDC_HDR, VDC_VSR,  VDC_VDR,  VDC_VCR,  VDC_DCR,
                                        VDC_SOUR, VDC_DESR, VDC_LENR, VDC_SATB, VDC_MAWR, VDC_VWR,
                                        VDC_MARR};
    const uint16_t reg = REGS[rng() % (sizeof REGS / sizeof REGS[0])];
    uint16_t value = uint16_t(rng());
    switch (reg) {
      case VDC_CR: value = control(rng); break;
      case VDC_RCR: value = uint16_t(64 + rng() % 40 - 4); break;
      case VDC_HSR: case VDC_HDR: case VDC_VSR: case VDC_VDR: case VDC_VCR: value = geometry(rng, reg); break;
      case VDC_DCR: value = uint16_t(rng() & 0x1F); break;
      case VDC_SOUR: case VDC_DESR: case VDC_MAWR: case VDC_MARR: value = uint16_t(rng() % VRAM_WORDS); break;
      case VDC_LENR: value = uint16_t(rng() % 80); break;
      case VDC_SATB: value = rng() % 4 ? SAT_ADDRESS : uint16_t(rng() % VRAM_WORDS); break;
      default: break;
    }
    both([&](Runner &r) {
      set(r.vdc, reg, value);
      touched(r);
    });
    return;
  }
  if (kind < 78) {
    both([&](Runner &r) {
      vdc_read16(r.vdc, 0, false);
      touched(r);
    });
    return;
  }
  if (kind < 84) {
    both([&](Runner &r) {
      vdc_read16(r.vdc, 1, false);
      touched(r);
    });
    return;
  }
  const int edge = int(rng() % 4);
  both([&](Runner &r) {
    if (edge < 2) vdc_hsync(r.vdc, edge == 1);
    else vdc_vsync(r.vdc, edge == 3);
    touched(r);
  });
}

void expect_same(int program, int step) {
  VdcState *a = runners[0].vdc, *b = runners[1].vdc;
  ASSERT_EQ(runners[0].now, runners[1].now);
  ASSERT_EQ(vdc_read16(a, 0, true), vdc_read16(b, 0, true)) << "program " << program << " op " << step;
  if (runners[0].irqs != runners[1].irqs) {
    size_t i = 0;
    while (i < runners[0].irqs.size() && i < runners[1].irqs.size() && runners[0].irqs[i] == runners[1].irqs[i]) i++;
    FAIL() << "program " << program << " op " << step << ": interrupt call " << i << " of "
                  << runners[0].irqs.size() << "/" << runners[1].irqs.size() << " differs: "
                  << ::testing::PrintToString(i < runners[0].irqs.size() ? runners[0].irqs[i] : IrqCall{-1, -1}) << " vs "
                  << ::testing::PrintToString(i < runners[1].irqs.size() ? runners[1].irqs[i] : IrqCall{-1, -1});
    return;
  }
  ASSERT_EQ(saved(a), saved(b)) << "program " << program << " op " << step;
  ASSERT_EQ(a->output_pos, b->output_pos) << "program " << program << " op " << step;
  ASSERT_EQ(a->output_left, b->output_left) << "program " << program << " op " << step;
  ASSERT_EQ(std::memcmp(a->line_buf, b->line_buf, sizeof a->line_buf), 0)
      << "program " << program << " op " << step;
  ASSERT_EQ(runners[0].out, runners[1].out) << "program " << program << " op " << step;
}

class VdcSteppingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const VdcIrqHook hooks[2] = {reference_irq, fast_irq};
    for (int i = 0; i < 2; i++) {
      runners[i] = Runner{};
      runners[i].vdc = vdc_create(false, VRAM_WORDS);
      ASSERT_NE(runners[i].vdc, nullptr);
      vdc_set_irq_hook(runners[i].vdc, hooks[i]);
    }
  }
  void TearDown() override {
    for (Runner &r : runners) vdc_free(r.vdc);
  }

  // Power-on, VRAM of random patterns and a sprite table of sprites near the top left, so sprite
  // lines overflow and sprite 0 collides.
  void start(std::mt19937 &rng) {
    std::vector<uint16_t> vram(VRAM_WORDS);
    for (uint16_t &w : vram) w = uint16_t(rng());
    for (int i = 0; i < 64; i++) {
      vram[SAT_ADDRESS + 4 * i] = uint16_t(64 + rng() % 40);
      vram[SAT_ADDRESS + 4 * i + 1] = uint16_t(16 + rng() % 80);
      vram[SAT_ADDRESS + 4 * i + 2] = uint16_t((rng() % 0x80) << 1);
      vram[SAT_ADDRESS + 4 * i + 3] = uint16_t(rng() & 0xB98F);
    }
    for (int i = 0; i < 2; i++) {
      Runner &r = runners[i];
      vdc_power(r.vdc);
      vdc_set_phase_stepping(r.vdc, i == 0);
      r.now = r.call_end = r.calls = 0;
      r.irqs.clear();
      r.out.clear();
      set(r.vdc, VDC_MAWR, 0);
      vdc_write16(r.vdc, 0, VDC_VWR);
      for (uint16_t w : vram) vdc_write16(r.vdc, 1, w);
      set(r.vdc, VDC_MAWR, 0);
      touched(r);
    }
  }
};

TEST_F(VdcSteppingTest, RandomProgramsMatchThePhaseByPhaseReference) {
  std::mt19937 rng(0x6270);
  int64_t reference_calls = 0, fast_calls = 0;
  for (int program = 0; program < 40; program++) {
    start(rng);
    int skip_left = 0;
    for (int step = 0; step < 250; step++) {
      op(rng, &skip_left);
      expect_same(program, step);
      if (HasFatalFailure()) return;
    }
    reference_calls += runners[0].calls;
    fast_calls += runners[1].calls;
  }
  EXPECT_LT(fast_calls * 4, reference_calls) << "the fast stepping reports far fewer events";
}

// The programs a real program starts with: the power-on geometry, then a BIOS's, with and without
// the interrupts a game enables, for a few frames with KING's sync inputs.
TEST_F(VdcSteppingTest, PowerOnAndBiosGeometryMatchThePhaseByPhaseReference) {
  struct Case {
    const char *name;
    bool bios_geometry;
    uint16_t cr;
    uint16_t dcr;
  } cases[] = {
      {"power-on, nothing enabled", false, 0x0000, 0x00},
      {"power-on, vertical blank", false, 0x0008, 0x00},
      {"power-on, every cause and layer", false, 0x00CF, 0x13},
      {"bios, nothing enabled", true, 0x0000, 0x00},
      {"bios, vertical blank and raster", true, 0x00CC, 0x10},
      {"bios, every cause, sprite DMA each frame", true, 0x00CF, 0x13},
  };
  std::mt19937 rng(16);
  for (const Case &c : cases) {
    start(rng);
    for (Runner &r : runners) {
      if (c.bios_geometry) {
        set(r.vdc, VDC_HSR, 0x0202);
        set(r.vdc, VDC_HDR, 0x031F);
        set(r.vdc, VDC_VSR, 0x1102);
        set(r.vdc, VDC_VDR, 239);
        set(r.vdc, VDC_VCR, 4);
      }
      set(r.vdc, VDC_CR, c.cr);
      set(r.vdc, VDC_RCR, 64 + 20);
      set(r.vdc, VDC_DCR, c.dcr);
      set(r.vdc, VDC_SATB, SAT_ADDRESS);
      touched(r);
    }
    // KING's line at 5.37 MHz: 341 dot clocks, HSYNC rising at 288 and falling 53 later; 263 lines.
    for (int line = 0; line < 263 * 3; line++) {
      for (Runner &r : runners) {
        if (line % 263 == 0) vdc_vsync(r.vdc, true);
        if (line % 263 == 3) vdc_vsync(r.vdc, false);
        touched(r);
        advance(r, 288, false);
        vdc_hsync(r.vdc, true);
        touched(r);
        advance(r, 40, false);
        if (line % 50 == 7) {
          vdc_read16(r.vdc, 0, false);
          touched(r);
        }
        advance(r, 13, false);
        vdc_hsync(r.vdc, false);
        touched(r);
      }
      expect_same(0, line);
      if (HasFatalFailure()) {
        ADD_FAILURE() << c.name;
        return;
      }
    }
    if (c.cr == 0 && c.dcr == 0) {
      EXPECT_LE(runners[1].calls, 263 * 3 * 3) << c.name << ": no event of its own";
    }
    EXPECT_LT(runners[1].calls, runners[0].calls) << c.name;
  }
}

}  // namespace
