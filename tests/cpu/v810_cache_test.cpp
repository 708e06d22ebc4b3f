// The V810 instruction cache: fills, hits and tag changes with their bus calls and cycles, the
// CHCW commands clear, dump and restore, and what stays outside the cache.
#include <gtest/gtest.h>

#include <random>

#include "tests/cpu/v810_fixture.h"

using namespace v810test;

namespace {

constexpr uint32_t START = 0x0800;
constexpr uint32_t IMAGE = 0x3000;
constexpr uint32_t DUMP = 0x5000;

// Code at START that turns the cache on and jumps to target.
void cache_on_then_jump(V810Asm &a, uint32_t target) {
  a.mov32(2, R1);
  a.ldsr(R1, SR_CHCW);
  a.jr_abs(target);
}

std::vector<Access> reads32() {
  std::vector<Access> out;
  for (const Access &x : v810test::log)
    if (x.kind == "r32") out.push_back(x);
  return out;
}

int32_t time_of(const char *kind, uint32_t address) {
  for (const Access &x : v810test::log)
    if (x.kind == kind && x.address == address) return x.ts;
  return -1;
}

TEST(V810Cache, MissThenHitAndATagChangeInvalidatesTheOtherWord) {
  setup_machine();
  V810Asm a(START);
  cache_on_then_jump(a, 0x1000);  // the JR at 0x80A spans words 0x808 and 0x80C
  a.org(0x1000);
  a.mov_imm(1, R5);   // 0x1000: fill of word 0
  a.mov_imm(2, R6);   // 0x1002: hit
  a.jr_abs(0x1400);   // 0x1004: fill of word 1, its second halfword hits
  a.org(0x1400);
  a.add_imm(1, R7);   // 0x1400: same entry, other tag: refill of word 0
  a.mov_imm(3, R8);   // 0x1402: hit
  stop(a);            // 0x1404: word 1 was invalidated by the tag change
  load(a, START);
  run();
  ASSERT_TRUE(stopped);
  std::vector<Access> expected = {{"r32", 0x808, 0, 0},  {"r32", 0x80C, 0, 0},  {"r32", 0x1000, 0, 0},
                                  {"r32", 0x1004, 0, 0}, {"r32", 0x1400, 0, 0}, {"r32", 0x1404, 0, 0}};
  std::vector<Access> got = reads32();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].address, expected[i].address) << i;
  // No 16-bit fetch after the LDSR that turned the cache on.
  for (const Access &x : v810test::log) {
    if (x.kind == "r16") {
      EXPECT_LT(x.address, 0x80Au) << std::hex << x.address;
    }
  }
  EXPECT_EQ(time_of("r32", 0x1004) - time_of("r32", 0x1000), 4);  // 1 + hit 0 + 1 + fill 2
  EXPECT_EQ(time_of("r32", 0x1400) - time_of("r32", 0x1004), 5);  // JR 3 and the fill's 2
  EXPECT_EQ(time_of("r32", 0x1404) - time_of("r32", 0x1400), 4);
  EXPECT_EQ(reg(5) + reg(6) + reg(7) + reg(8), 7u);
}

TEST(V810Cache, SixteenBitBusFillCostsThreeCyclesAndTwoReads) {
  setup_machine();
  v810_set_read_bus32(0x00, false);
  V810Asm a(START);
  cache_on_then_jump(a, 0x1000);
  a.org(0x1000);
  a.mov_imm(1, R5);
  a.mov_imm(2, R6);
  a.label("end");
  stop(a);
  load(a, START);
  run();
  ASSERT_TRUE(stopped);
  std::vector<Access> fills;
  for (const Access &x : v810test::log)
    if (x.address >= 0x1000 && x.address < 0x1010) fills.push_back(x);
  ASSERT_EQ(fills.size(), 4u);
  EXPECT_EQ(fills[0].address, 0x1000u);
  EXPECT_EQ(fills[1].address, 0x1002u);
  EXPECT_EQ(fills[2].address, 0x1004u);
  EXPECT_EQ(fills[3].address, 0x1006u);
  EXPECT_EQ(fills[2].ts - fills[0].ts, 3 + 1 + 1);  // the fill, then two one-cycle MOVs from the word
}

TEST(V810Cache, JumpTargetsWithBitOneSetCostOneMoreWhileTheCacheIsOn) {
  setup_machine();
  V810Asm a(START);
  cache_on_then_jump(a, 0x1000);
  a.org(0x1000);
  a.label("br");
  a.br("t1");        // 0x1000 -> 0x1006
  a.half(0);
  a.half(0);
  a.label("t1");
  a.mov(R0, R0);     // 0x1006
  a.label("jr");
  a.jr("t2");        // 0x1008 -> 0x1010, bit 1 clear
  a.space(4);
  a.label("t2");
  a.mov(R0, R0);
  stop(a);
  load(a, START);
  run();
  ASSERT_TRUE(stopped);
  // Fills: 0x1000 (word 0), then 0x1004 (word 1, holding 0x1006), then 0x1008 and 0x1010.
  EXPECT_EQ(time_of("r32", 0x1004) - time_of("r32", 0x1000), 4 + 2);  // BR 3 + 1, then the fill
  EXPECT_EQ(time_of("r32", 0x1008) - time_of("r32", 0x1004), 1 + 2);
  EXPECT_EQ(time_of("r32", 0x1010) - time_of("r32", 0x1008), 3 + 2);  // JR, second halfword hits
}

TEST(V810Cache, StoresAndLoadsNeitherUpdateNorUseTheCache) {
  setup_machine();
  V810Asm a(START);
  cache_on_then_jump(a, 0x1000);
  a.org(0x1000);
  a.label("top");
  a.mov_imm(1, R5);            // rewritten in memory to MOV 7, r5 below
  a.add_imm(1, R9);
  a.st_h(R10, 0x1000, R0);
  a.ld_w(0x1000, R0, R11);     // a load of cached code goes to the bus
  a.cmp_imm(2, R9);
  a.bne("top");
  stop(a);
  load(a, START);
  v810_set_pr(10, 0x40A7);     // MOV 7, r5
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(5), 1u);       // the stale cached word ran the second time
  EXPECT_EQ(peek(0x1000, 2), 0x40A7u);
  EXPECT_EQ(reg(11) & 0xFFFF, 0x40A7u);
  int loads = 0;
  for (const Access &x : v810test::log)
    if (x.kind == "r32" && x.address == 0x1000) loads++;
  EXPECT_EQ(loads, 1 + 2);     // one fill, two loads
}

TEST(V810Cache, OffAndOnAgainKeepsTheEntries) {
  setup_machine();
  V810Asm a(START);
  cache_on_then_jump(a, 0x1000);
  a.org(0x1000);
  a.label("code");
  a.add_imm(1, R9);
  a.cmp_imm(2, R9);
  a.be("done");
  a.ldsr(R0, SR_CHCW);  // off
  a.ldsr(R1, SR_CHCW);  // on again (r1 = 2)
  a.jr("code");
  a.label("done");
  stop(a);
  load(a, START);
  run();
  ASSERT_TRUE(stopped);
  int fills_of_code = 0;
  for (const Access &x : v810test::log)
    if (x.kind == "r32" && x.address == 0x1000) fills_of_code++;
  EXPECT_EQ(fills_of_code, 1);
  EXPECT_EQ(v810_get_sr(24), 2u);
}

// Writes a random cache image at IMAGE and returns it as words.
std::vector<uint32_t> random_image(uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint32_t> words(384);
  for (uint32_t i = 0; i < 384; i++) {
    words[i] = rng();
    poke(IMAGE + 4 * i, words[i], 4);
  }
  return words;
}

std::vector<uint32_t> dumped() {
  std::vector<uint32_t> words(384);
  for (uint32_t i = 0; i < 384; i++) words[i] = peek(DUMP + 4 * i, 4);
  return words;
}

// Restore from IMAGE, then the given CHCW value, then a dump to DUMP.
void restore_command_dump(uint32_t command) {
  V810Asm a(START);
  a.mov32(IMAGE | 0x20, R1);
  a.ldsr(R1, SR_CHCW);
  a.mov32(command, R2);
  a.ldsr(R2, SR_CHCW);
  a.stsr(SR_CHCW, R20);
  a.mov32(DUMP | 0x10, R3);
  a.ldsr(R3, SR_CHCW);
  stop(a);
  load(a, START);
  run();
  ASSERT_TRUE(stopped);
}

TEST(V810Cache, RestoreThenDumpRoundTripsTheImage) {
  setup_machine();
  std::vector<uint32_t> image = random_image(3);
  restore_command_dump(0);  // no command between
  std::vector<uint32_t> expected = image;
  for (uint32_t i = 256; i < 384; i++) expected[i] &= 0x00FFFFFF;  // tag, two valid bits, zero above
  EXPECT_EQ(dumped(), expected);
}

TEST(V810Cache, ClearStopsAfterEntry127AndZeroCountClearsNothing) {
  struct Case {
    const char *name;
    uint32_t first, count;
    uint32_t cleared_from, cleared_to;  // entries cleared: [from, to)
  } cases[] = {
      {"120 plus 20 stops at 127", 120, 20, 120, 128},
      {"count zero", 5, 0, 0, 0},
      {"middle range", 3, 4, 3, 7},
      {"first beyond the cache", 200, 10, 0, 0},
  };
  for (const Case &c : cases) {
    setup_machine();
    std::vector<uint32_t> image = random_image(11);
    restore_command_dump(c.first << 20 | c.count << 8 | 0x01);
    std::vector<uint32_t> expected = image;
    for (uint32_t i = 256; i < 384; i++) expected[i] &= 0x00FFFFFF;
    for (uint32_t e = c.cleared_from; e < c.cleared_to; e++) {
      expected[2 * e] = 0;
      expected[2 * e + 1] = 0;
      expected[256 + e] = 0;
    }
    EXPECT_EQ(dumped(), expected) << c.name;
  }
}

TEST(V810Cache, ChcwStoresOnlyTheEnableBitAndMixedCommandBitsDoNothing) {
  struct Case {
    uint32_t value;
    uint32_t stored;
  } cases[] = {{0x02, 2}, {0x11, 0}, {0x13, 2}, {0xFFFFFF32, 2}, {0x31, 0}};
  for (const Case &c : cases) {
    setup_machine();
    std::vector<uint32_t> image = random_image(21);
    restore_command_dump(c.value);
    EXPECT_EQ(reg(20), c.stored) << std::hex << c.value;
    std::vector<uint32_t> expected = image;
    for (uint32_t i = 256; i < 384; i++) expected[i] &= 0x00FFFFFF;
    std::vector<uint32_t> got = dumped();
    if (c.stored) {
      // With the cache on, the rest of the program filled the entries of its own code (0-7).
      for (uint32_t e = 0; e < 8; e++) {
        got[2 * e] = got[2 * e + 1] = got[256 + e] = 0;
        expected[2 * e] = expected[2 * e + 1] = expected[256 + e] = 0;
      }
    }
    EXPECT_EQ(got, expected) << std::hex << c.value;
  }
}

TEST(V810Cache, DumpAndRestoreCostTwoCyclesPerAccess) {
  struct Case {
    const char *name;
    uint32_t command;
    bool bus16;
    int32_t cycles;
  } cases[] = {
      {"dump, 32-bit bus", DUMP | 0x10, false, 768},
      {"dump, 16-bit bus", DUMP | 0x10, true, 1536},
      {"restore, 32-bit bus", IMAGE | 0x20, false, 768},
      {"restore, 16-bit bus", IMAGE | 0x20, true, 1536},
  };
  for (const Case &c : cases) {
    setup_machine();
    if (c.bus16) {
      v810_set_read_bus32(0x00, false);
      v810_set_write_bus32(0x00, false);
    }
    V810Asm a(START);
    a.mov32(c.command, R1);
    a.label("insn");
    a.ldsr(R1, SR_CHCW);
    a.label("end");
    stop(a);
    load(a, START);
    run();
    ASSERT_TRUE(stopped) << c.name;
    EXPECT_EQ(fetch_time(a.address_of("end")) - fetch_time(a.address_of("insn")), 1 + c.cycles) << c.name;
    // The first word of the image moves first, low half first on the 16-bit bus.
    const char *kind = c.command & 0x10 ? (c.bus16 ? "w16" : "w32") : (c.bus16 ? "r16" : "r32");
    uint32_t base = c.command & ~0xFFu;
    std::vector<Access> moved;
    for (const Access &x : v810test::log)
      if (x.kind == kind && x.address >= base) moved.push_back(x);
    ASSERT_EQ(moved.size(), c.bus16 ? 768u : 384u) << c.name;
    EXPECT_EQ(moved[0].address, base) << c.name;
    EXPECT_EQ(moved[1].address, base + (c.bus16 ? 2 : 4)) << c.name;
    EXPECT_EQ(moved.back().address, base + 1536 - (c.bus16 ? 2 : 4)) << c.name;
  }
}

TEST(V810Cache, ResetZeroesTheCache) {
  setup_machine();
  random_image(5);
  V810Asm a(START);
  a.mov32(IMAGE | 0x20, R1);
  a.ldsr(R1, SR_CHCW);
  stop(a);
  load(a, START);
  run();
  v810_reset();
  V810Asm d(START);
  d.mov32(DUMP | 0x10, R3);
  d.ldsr(R3, SR_CHCW);
  stop(d);
  load(d, START);
  stopped = false;
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(dumped(), std::vector<uint32_t>(384, 0));
}

}  // namespace
