// The V810 bit-string instructions against a bit-serial model written from the instruction
// descriptions: registers, memory, bus accesses and cycles, suspension at events and interrupts.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <random>

#include "core/state.h"

#include "tests/cpu/v810_fixture.h"

using namespace v810test;

namespace {

constexpr uint32_t CODE = 0x1000;
// Source and destination get 0x2000 bytes each. fill_area covers both, so stray writes in the
// destination area change known data.
constexpr uint32_t SRC = 0x4000;
constexpr uint32_t DST = 0x6000;
constexpr uint32_t AREA_END = 0x8000;
constexpr uint32_t PSW_Z = 1;

// Transfers use r26 and r27 as destination and source bit offsets, r28 as the length, and r29 and
// r30 as destination and source addresses. Searches use r27, r28 and r30 for offset, length and
// address, while r29 counts the bits skipped.
struct Regs {
  uint32_t r26, r27, r28, r29, r30;
  bool operator==(const Regs &o) const {
    return r26 == o.r26 && r27 == o.r27 && r28 == o.r28 && r29 == o.r29 && r30 == o.r30;
  }
};
std::ostream &operator<<(std::ostream &os, const Regs &r) {
  return os << std::hex << "r26=" << r.r26 << " r27=" << r.r27 << " r28=" << r.r28 << " r29=" << r.r29
            << " r30=" << r.r30 << std::dec;
}

// The bit-serial model: one bit per step, on a private copy of memory, logging its bus accesses.
struct Model {
  // Holds only words the model has written. Other reads fall through to the machine's memory,
  // which the model never changes.
  std::map<uint32_t, uint32_t> words;  // word address -> value
  std::vector<Access> accesses;
  int32_t cycles = 1;  // the base cycle
  bool z = false;

  // The caller gives the cost because a word read takes 2 cycles in a transfer and 3 in a search.
  // count() is asked first, since indexing the map with an unknown address would insert a zero.
  uint32_t read(uint32_t a, int32_t cost) {
    cycles += cost;
    uint32_t v = words.count(a) ? words[a] : peek(a, 4);
    accesses.push_back({"r32", a, v, 0});
    return v;
  }
  void write(uint32_t a, uint32_t v) {
    cycles += 2;
    words[a] = v;
    accesses.push_back({"w32", a, v, 0});
  }

  // Words are fetched only when a bit of them is needed, source before destination. This fixes the
  // access order that the CPU must match, and a length of 0 touches no memory but still returns
  // masked offsets and aligned addresses.
  Regs transfer(uint32_t subop, Regs in) {
    uint32_t doff = in.r26 & 31, soff = in.r27 & 31, len = in.r28, daddr = in.r29 & ~3u,
             saddr = in.r30 & ~3u;
    bool have_s = false, have_d = false;
    uint32_t s = 0, d = 0;
    while (len) {
      if (!have_s) { s = read(saddr, 2); have_s = true; }
      if (!have_d) { d = read(daddr, 2); have_d = true; }
      uint32_t sb = (s >> soff) & 1, db = (d >> doff) & 1, nb;
      // Operations 12 to 15 repeat 8 to 11 with the source bit inverted. Cases 11 and 15 ignore
      // the old destination bit, yet the destination word is still read.
      switch (subop) {
        case 8: nb = db | sb; break;
        case 9: nb = db & sb; break;
        case 10: nb = db ^ sb; break;
        case 11: nb = sb; break;
        case 12: nb = db | (sb ^ 1); break;
        case 13: nb = db & (sb ^ 1); break;
        case 14: nb = db ^ (sb ^ 1); break;
        default: nb = sb ^ 1; break;
      }
      d = (d & ~(1u << doff)) | nb << doff;
      soff = (soff + 1) & 31;
      doff = (doff + 1) & 31;
      len--;
      // Only the pointer moves here. The next source word is read at the top of the loop if bits
      // remain, so a transfer ending on this boundary makes no extra read.
      if (soff == 0) { saddr += 4; have_s = false; }
      // A full destination word is written at once, before any further read.
      if (doff == 0) { write(daddr, d); daddr += 4; have_d = false; }
    }
    // Writes back a partly filled last word, whose untouched bits keep the values read. If the
    // transfer ended on a word boundary, have_d is false and no second write happens.
    if (have_d) write(daddr, d);
    return {doff, soff, 0, daddr, saddr};
  }

  // Bit 1 of the sub-opcode is the value sought, and bit 0 set means searching downwards. So 0
  // looks upwards for a 0, and 3 downwards for a 1.
  Regs search(uint32_t subop, Regs in) {
    uint32_t want = subop >> 1;
    int step = (subop & 1) ? -1 : 1;
    int off = int(in.r27 & 31);
    uint32_t addr = in.r30 & ~3u, len = in.r28, skipped = in.r29;
    Regs out = in;
    // An empty search reads nothing and reports not found, but the offset and address still come
    // back masked.
    if (len == 0) {
      z = true;
      out.r27 = uint32_t(off);
      out.r30 = addr;
      return out;
    }
    bool have = false;
    uint32_t w = 0;
    for (;;) {
      if (!have) { w = read(addr, 3); have = true; }
      if (((w >> off) & 1) == want) {
        // On a hit the position steps back to the bit before the match, against the search
        // direction. A match at bit 0 going up gives -1, which becomes bit 31 of the word below.
        // The matching bit itself is neither counted as skipped nor taken off the length.
        off -= step;
        if (off == -1 || off == 32) { off &= 31; addr -= 4 * step; }
        z = false;
        return {in.r26, uint32_t(off), len, skipped, addr};
      }
      off += step;
      skipped++;
      len--;
      if (off == -1 || off == 32) { off = step > 0 ? 0 : 31; have = false; addr += 4 * step; }
      // Tested after the step, so a failed search leaves offset and address just past its last
      // bit, possibly in the next word, without reading that word.
      if (len == 0) {
        z = true;
        return {in.r26, uint32_t(off), 0, skipped, addr};
      }
    }
  }
};

Regs cpu_regs() { return {reg(26), reg(27), reg(28), reg(29), reg(30)}; }

void set_regs(const Regs &r) {
  v810_set_pr(26, r.r26);
  v810_set_pr(27, r.r27);
  v810_set_pr(28, r.r28);
  v810_set_pr(29, r.r29);
  v810_set_pr(30, r.r30);
}

// The same seed gives the same contents, which lets the model and the CPU run separately on
// identical memory.
void fill_area(uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t a = SRC; a < AREA_END; a += 4) poke(a, rng(), 4);
}

// Assembles the bit-string instruction with a stop after it and an interrupt handler at level 10.
V810Asm program(uint32_t subop) {
  V810Asm a(CODE);
  a.label("insn");
  a.bstr(subop);
  a.label("end");
  stop(a);
  return a;
}

// The time from fetching the instruction to fetching the one after it, which is what the model's
// cycle count is compared with.
int32_t cost(V810Asm &a) { return fetch_time(a.address_of("end")) - fetch_time(a.address_of("insn")); }

struct Outcome {
  Regs regs;
  bool z;
  int32_t cycles;
  std::vector<Access> accesses;
};

// Rebuilds the machine and refills memory from the seed before running. The PSW (system register
// 5) is cleared first, so a Z flag seen afterwards was set by the instruction.
Outcome run_cpu(uint32_t subop, Regs in, uint32_t seed) {
  setup_machine();
  fill_area(seed);
  V810Asm a = program(subop);
  load(a, CODE);
  set_regs(in);
  v810_set_sr(5, 0);
  run();
  EXPECT_TRUE(stopped);
  return {cpu_regs(), (psw() & PSW_Z) != 0, cost(a), data_accesses(CODE, CODE + 0x10)};
}

// The machine is set up here too, because the model reads its initial words through peek(). The
// run that follows must refill with the same seed.
Outcome model_run(uint32_t subop, Regs in, uint32_t seed) {
  setup_machine();
  fill_area(seed);
  Model m;
  Regs out = subop < 8 ? m.search(subop, in) : m.transfer(subop, in);
  return {out, m.z, m.cycles, m.accesses};
}

// Transfers pass check_z as false: they leave the flags alone, and the model's z then means
// nothing.
void expect_same(const Outcome &got, const Outcome &want, const std::string &name, bool check_z) {
  EXPECT_EQ(got.regs, want.regs) << name;
  if (check_z) {
    EXPECT_EQ(got.z, want.z) << name;
  }
  EXPECT_EQ(got.cycles, want.cycles) << name;
  EXPECT_EQ(got.accesses, want.accesses) << name;
}

TEST(V810BitString, TransfersMatchTheBitSerialModel) {
  // The lengths sit around word boundaries, where partial first and last words and extra reads
  // appear, and 300 and 517 cover runs over many words.
  const uint32_t lengths[] = {0, 1, 31, 32, 33, 64, 95, 300, 517};
  uint32_t seed = 1;
  for (uint32_t subop = 8; subop <= 15; subop++) {
    for (uint32_t length : lengths) {
      // Two offsets packed in one number, the destination in the low byte and the source in the
      // next: 0x0513 is destination bit 19 and source bit 5. The pairs make either side reach its
      // word boundary first, or both together.
      for (uint32_t offsets : {0x00u, 0x04u, 0x1F1Fu, 0x0513u, 0x1300u}) {
        Regs in{offsets & 0xFF, offsets >> 8, length, DST + 8, SRC + 4};
        std::string name = "subop " + std::to_string(subop) + " length " + std::to_string(length) +
                           " offsets " + std::to_string(offsets);
        Outcome want = model_run(subop, in, seed);
        Outcome got = run_cpu(subop, in, seed);
        expect_same(got, want, name, false);
        seed++;
      }
    }
  }
}

TEST(V810BitString, TransferLeavesFlagsAndMasksRegisterBits) {
  // Offsets above 31 and unaligned addresses: only bits 0-4 and the word address count.
  Regs in{0xFFFFFFE3, 0x45, 40, DST + 7, SRC + 2};
  // After masking this is destination bit 3 and source bit 5, with addresses DST + 4 and SRC.
  Outcome want = model_run(11, in, 77);
  setup_machine();
  fill_area(77);
  V810Asm a = program(11);
  load(a, CODE);
  set_regs(in);
  // All four flags start set, so a transfer that cleared even one of them would show in the last
  // check.
  v810_set_sr(5, 0xF);
  run();
  EXPECT_EQ(cpu_regs(), want.regs);
  EXPECT_EQ(psw() & 0xF, 0xFu);
}

TEST(V810BitString, Movbsu40BitsWritesTheFirstWordAtItsBoundary) {
  setup_machine();
  poke(SRC, 0xFFFFFFFF, 4);
  poke(SRC + 4, 0xFFFFFFFF, 4);
  V810Asm a = program(11);
  load(a, CODE);
  set_regs({4, 0, 40, DST, SRC});
  run();
  // From bit 4 the first destination word takes 28 bits and is written. The second is read before
  // SRC + 4 because the first source word still has 4 bits to give.
  std::vector<Access> expected = {{"r32", SRC, 0xFFFFFFFF, 0},     {"r32", DST, 0, 0},
                                  {"w32", DST, 0xFFFFFFF0, 0},     {"r32", DST + 4, 0, 0},
                                  {"r32", SRC + 4, 0xFFFFFFFF, 0}, {"w32", DST + 4, 0x00000FFF, 0}};
  EXPECT_EQ(data_accesses(CODE, CODE + 0x10), expected);
  // The remaining 40 - 28 = 12 bits end at destination bit 12, and the source stands at 40 - 32 =
  // bit 8 of its second word.
  EXPECT_EQ(cpu_regs(), (Regs{12, 8, 0, DST + 4, SRC + 4}));
  EXPECT_EQ(cost(a), 1 + 2 + 2 + 2 + 2 + 2 + 2);
}

TEST(V810BitString, SearchesMatchTheBitSerialModel) {
  const uint32_t lengths[] = {0, 1, 5, 31, 32, 33, 100, 400};
  uint32_t seed = 1000;
  for (uint32_t subop = 0; subop <= 3; subop++) {
    for (uint32_t length : lengths) {
      for (uint32_t offset : {0u, 1u, 17u, 31u}) {
        for (int sparse = 0; sparse < 2; sparse++) {
          // r26 plays no part in a search and must come back as 0x1234. r29 starts at 7 because
          // the skipped bits are added to it, not stored over it.
          Regs in{0x1234, offset, length, 7, SRC + 0x100};
          std::string name = "subop " + std::to_string(subop) + " length " + std::to_string(length) +
                             " offset " + std::to_string(offset) + " sparse " + std::to_string(sparse);
          setup_machine();
          fill_area(seed);
          if (sparse) {
            // Mostly the value not searched for, so the searches run across words.
            for (uint32_t w = SRC; w < AREA_END; w += 4) poke(w, (subop & 2) ? 0 : 0xFFFFFFFF, 4);
            // Places a single match at bit 16, three words from the start in the direction of the
            // search. Shorter searches run out before reaching it, and longer ones stop there.
            poke(SRC + 0x100 + ((subop & 1) ? -12 : 12), (subop & 2) ? 0x00010000 : 0xFFFEFFFF, 4);
          }
          // The model is called directly because model_run would refill memory with random data. A
          // search writes nothing, so the CPU can then use the same machine state.
          Model m;
          Regs want_regs = m.search(subop, in);
          Outcome want{want_regs, m.z, m.cycles, m.accesses};
          V810Asm a = program(subop);
          load(a, CODE);
          set_regs(in);
          run();
          Outcome got{cpu_regs(), (psw() & PSW_Z) != 0, cost(a), data_accesses(CODE, CODE + 0x10)};
          expect_same(got, want, name, true);
          seed++;
        }
      }
    }
  }
}

TEST(V810BitString, SearchWorkedCases) {
  // In the first case bits 0 to 4 are skipped: the length falls from 100 to 95, r29 becomes 5 and
  // the offset is 4, one before the match. The search that finds nothing runs 40 bits from bit 3
  // and ends at bit 43, which is bit 11 of the next word, with r29 at 9 + 40 = 49.
  struct Case {
    const char *name;
    uint32_t subop;
    uint32_t word0, word1;  // at SRC and SRC + 4
    Regs in;
    Regs out;
    bool z;
  } cases[] = {
      {"SCH1BSU finds bit 5", 2, 0x20, 0, {0, 0, 100, 0, SRC}, {0, 4, 95, 5, SRC}, false},
      {"SCH1BSU finds bit 0 of the next word", 2, 0, 1, {0, 0, 100, 0, SRC}, {0, 31, 68, 32, SRC}, false},
      {"SCH0BSD crosses down a word", 1, 0x7FFFFFFF, 0xFFFFFFFF, {0, 1, 10, 0, SRC + 4},
       {0, 0, 8, 2, SRC + 4}, false},
      {"SCH1BSD finds the top bit below", 3, 0x80000000, 0, {0, 1, 10, 0, SRC + 4}, {0, 0, 8, 2, SRC + 4},
       false},
      {"SCH0BSU not found", 0, 0xFFFFFFFF, 0xFFFFFFFF, {0, 3, 40, 9, SRC}, {0, 11, 0, 49, SRC + 4}, true},
      {"SCH1BSU length 0", 2, 1, 1, {0, 0x25, 0, 9, SRC + 3}, {0, 5, 0, 9, SRC}, true},
  };
  for (const Case &c : cases) {
    setup_machine();
    poke(SRC, c.word0, 4);
    poke(SRC + 4, c.word1, 4);
    V810Asm a = program(c.subop);
    load(a, CODE);
    set_regs(c.in);
    run();
    EXPECT_EQ(cpu_regs(), c.out) << c.name;
    EXPECT_EQ((psw() & PSW_Z) != 0, c.z) << c.name;
  }
}

TEST(V810BitString, SixteenBitBusSplitsWordsWithTheirCycles) {
  setup_machine();
  v810_set_read_bus32(0x00, false);
  v810_set_write_bus32(0x00, false);
  poke(SRC, 0x12345678, 4);
  V810Asm a = program(11);
  load(a, CODE);
  set_regs({0, 0, 32, DST, SRC});
  run();
  // On a 16-bit bus each word access becomes two halfword accesses, the low half first.
  std::vector<Access> expected = {{"r16", SRC, 0x5678, 0},     {"r16", SRC + 2, 0x1234, 0},
                                  {"r16", DST, 0, 0},          {"r16", DST + 2, 0, 0},
                                  {"w16", DST, 0x5678, 0},     {"w16", DST + 2, 0x1234, 0}};
  std::vector<Access> got;
  for (const Access &x : v810test::log)
    if (x.address >= SRC && x.address < AREA_END && x.kind[0] != 'o') got.push_back(x);
  EXPECT_EQ(got, expected);
  // Each split word costs 4 cycles instead of 2: source read, destination read and destination
  // write make 12, plus the base cycle.
  EXPECT_EQ(cost(a), 1 + 4 + 4 + 4);

  setup_machine();
  v810_set_read_bus32(0x00, false);
  poke(SRC, 0x10000, 4);
  V810Asm s = program(2);
  load(s, CODE);
  set_regs({0, 0, 32, 0, SRC});
  run();
  // In a search the second halfword adds 2 cycles to the 3 of the first. The match is at bit 16,
  // so r27 ends at 15.
  EXPECT_EQ(cost(s), 1 + 3 + 2);
  EXPECT_EQ(reg(27), 15u);
}

TEST(V810BitString, SuspensionAtEventsGivesTheSameResult) {
  for (uint32_t subop : {11u, 14u, 0u, 3u}) {
    Regs in = subop >= 8 ? Regs{3, 29, 600, DST + 4, SRC + 8} : Regs{0, 7, 900, 0, SRC + 0x200};
    Outcome want = model_run(subop, in, 5);
    // Sparse data so that searches run long.
    setup_machine();
    fill_area(5);
    if (subop < 8)
      for (uint32_t w = SRC; w < AREA_END; w += 4) poke(w, (subop & 2) ? 0 : 0xFFFFFFFF, 4);
    Model m;
    // A search needs a fresh expected result, since the one above was computed on random data and
    // memory has now been replaced.
    if (subop < 8) {
      Regs r = m.search(subop, in);
      want = {r, m.z, m.cycles, m.accesses};
    }
    V810Asm a = program(subop);
    load(a, CODE);
    set_regs(in);
    // The first event comes at 40 and later ones every 12 cycles, so the instruction is broken off
    // many times. Once the program has stopped, the next event is put far away.
    v810_next_event_ts = 40;
    std::vector<uint32_t> lengths_at_events;
    std::vector<bool> suspended_at_events;
    on_event = [&](int32_t ts) -> int32_t {
      lengths_at_events.push_back(v810_get_pr(28));
      suspended_at_events.push_back(v810_bstr_is_suspended());
      return stopped ? TIMEOUT_CYCLES : ts + 12;
    };
    run();
    ASSERT_TRUE(stopped) << subop;
    EXPECT_GT(lengths_at_events.size(), 3u) << subop;
    EXPECT_TRUE(suspended_at_events[0]) << subop;
    // The registers already show partial progress at the first event, so the instruction can
    // continue from them.
    EXPECT_LT(lengths_at_events[0], in.r28) << subop;
    if (subop >= 8) {
      // Transfers stop at destination word boundaries: the length left is 600 minus (32 - 3) + k * 32.
      EXPECT_EQ((in.r28 - lengths_at_events[0] - 29) % 32, 0u) << subop;
    }
    Outcome got{cpu_regs(), (psw() & PSW_Z) != 0, cost(a), data_accesses(CODE, CODE + 0x10)};
    // Cycles and accesses must equal those of an unbroken run, so suspending may neither cost time
    // nor read a word again.
    expect_same(got, want, "suspended subop " + std::to_string(subop), subop < 8);
  }
}

TEST(V810BitString, InterruptDuringATransferRestartsItAfterReti) {
  Regs in{5, 9, 700, DST, SRC};
  Outcome want = model_run(11, in, 9);
  std::vector<uint8_t> expected_dst;
  {
    // The model's memory after the whole transfer.
    setup_machine();
    fill_area(9);
    Model m;
    m.transfer(11, in);
    // Copies the model's written words into the machine and takes a snapshot of the destination
    // area. The machine is then set up again for the CPU's own run.
    for (auto &[address, value] : m.words) poke(address, value, 4);
    expected_dst.assign(low_mem.begin() + DST, low_mem.begin() + AREA_END);
  }
  setup_machine();
  fill_area(9);
  V810Asm a = program(11);
  // The handler address for level 10, at 16 bytes per level: 0xFFFFFE00 + 10 x 16.
  a.org(0xFFFFFEA0);
  a.label("irq");
  // Keeps the return address for the check below. It must be the bit-string instruction itself, so
  // that RETI runs it again and it carries on from the updated registers.
  a.stsr(SR_EIPC, R20);
  a.st_w(R0, 0x3000, R0);  // acknowledges the interrupt
  a.reti();
  load(a, CODE);
  set_regs(in);
  v810_set_sr(5, 0);
  v810_next_event_ts = 50;
  // The handler's store to 0x3000 withdraws the request. Without that, the interrupt would still
  // be pending after RETI and would be taken again.
  on_write = [](int32_t &, uint32_t address, uint32_t) {
    if (address == 0x3000) v810_set_int(-1);
  };
  bool raised = false;
  uint32_t length_at_interrupt = 0;
  on_event = [&](int32_t) -> int32_t {
    // Raises the interrupt once, at the first event, and records the length left to prove that the
    // transfer was under way.
    if (!raised) {
      raised = true;
      length_at_interrupt = v810_get_pr(28);
      v810_set_int(10);
    }
    return TIMEOUT_CYCLES;
  };
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(reg(20), CODE);  // EIPC held the bit-string instruction
  EXPECT_LT(length_at_interrupt, 700u);
  EXPECT_GT(length_at_interrupt, 0u);
  // Only registers and memory are compared here. Cycles and accesses would include the handler's
  // share.
  EXPECT_EQ(cpu_regs(), want.regs);
  EXPECT_EQ(std::vector<uint8_t>(low_mem.begin() + DST, low_mem.begin() + AREA_END), expected_dst);
  EXPECT_FALSE(v810_bstr_is_suspended());
}

// Ends v810_run at the first event, leaving the instruction unfinished so that its state can be
// saved.
int32_t exit_at_event(int32_t) {
  v810_exit();
  return INT_MAX;
}

TEST(V810BitString, ASuspendedTransferSurvivesAStateSaveAndLoad) {
  Regs in{7, 2, 500, DST + 12, SRC + 20};
  setup_machine();
  fill_area(31);
  Model m;
  Regs want = m.transfer(14, in);
  std::map<uint32_t, uint32_t> want_words = m.words;

  setup_machine();
  fill_area(31);
  V810Asm a = program(14);
  load(a, CODE);
  set_regs(in);
  v810_next_event_ts = 30;
  v810_run(exit_at_event);  // returns with the instruction suspended
  ASSERT_TRUE(v810_bstr_is_suspended());
  StateBuffer buf{};
  ASSERT_TRUE(v810_save_load(&buf, 0));
  // Wipes the CPU and the five registers, so the rest of the transfer can only be driven by what
  // the load restores.
  v810_reset();
  set_regs({0, 0, 0, 0, 0});
  buf.pos = 0;
  ASSERT_TRUE(v810_save_load(&buf, 9365));
  state_buffer_free(&buf);
  EXPECT_TRUE(v810_bstr_is_suspended());
  // Time starts again at 0 with the next event far off, so the resumed transfer runs to the stop
  // without a break.
  v810_timestamp = 0;
  v810_next_event_ts = TIMEOUT_CYCLES;
  run();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(cpu_regs(), want);
  // Checks words written before the save as well as those written after the load.
  for (auto &[address, value] : want_words) EXPECT_EQ(peek(address, 4), value) << std::hex << address;
}

TEST(V810BitString, ALoadedContinuationOfAReservedSubopcodeRaisesTheException) {
  setup_machine();
  V810Asm a(CODE);
  a.half(0x7C07);  // bit string, sub-opcode 7
  a.org(0xFFFFFF90);
  a.label("handler");
  stop(a);
  load(a, CODE);
  v810_set_sr(5, 0);
  StateBuffer buf{};
  // Saves an ordinary state, not suspended, whose bytes are then edited to claim a suspended
  // instruction.
  ASSERT_TRUE(v810_save_load(&buf, 0));
  uint8_t yes = 1;
  uint16_t halfword = 0x7C07;
  // Scans past the 36-byte header for the two entries. Each is a length byte, the name, a 4-byte
  // size and the data, so the value starts 4 bytes after the name. The larger entry needs 11 + 4 +
  // 2 = 17 bytes, which sets the loop's limit.
  for (uint32_t i = 36; i + 17 <= buf.len; i++) {
    if (std::memcmp(buf.data + i, "\x07in_bstr", 8) == 0) std::memcpy(buf.data + i + 8 + 4, &yes, 1);
    if (std::memcmp(buf.data + i, "\x0Ain_bstr_to", 11) == 0) std::memcpy(buf.data + i + 11 + 4, &halfword, 2);
  }
  buf.pos = 0;
  ASSERT_TRUE(v810_save_load(&buf, 9365));
  state_buffer_free(&buf);
  ASSERT_TRUE(v810_bstr_is_suspended());
  run();
  ASSERT_TRUE(stopped);
  // System register 4 holds the exception code. The resumed instruction must take the
  // reserved-opcode exception and drop its suspended state.
  EXPECT_EQ(v810_get_sr(4), 0xFF90u);
  EXPECT_FALSE(v810_bstr_is_suspended());
}

TEST(V810BitString, ReservedSubopcodesRaiseTheReservedOpcodeException) {
  // Searches use 0 to 3 and transfers 8 to 15. These values cover the gap between them and both
  // ends of the range above.
  for (uint32_t subop : {4u, 5u, 6u, 7u, 16u, 31u}) {
    setup_machine();
    V810Asm a(CODE);
    a.label("insn");
    a.bstr(subop);
    a.org(0xFFFFFF90);
    a.label("handler");
    stop(a);
    load(a, CODE);
    v810_set_sr(5, 0);
    set_regs({1, 2, 3, 4, 5});
    run();
    ASSERT_TRUE(stopped) << subop;
    // System register 0 holds the address of the failing instruction itself, not of the next one.
    EXPECT_EQ(v810_get_sr(0), CODE) << subop;
    EXPECT_EQ(v810_get_sr(4), 0xFF90u) << subop;
    // Five different starting values show that the exception came before any register was masked
    // or advanced.
    EXPECT_EQ(cpu_regs(), (Regs{1, 2, 3, 4, 5})) << subop;
    EXPECT_EQ(fetch_time(a.address_of("handler")) - fetch_time(CODE), 1) << subop;
  }
}

}  // namespace
