// The HuEXE loader: header and section checks, copies and zero fill at the end of RAM, the
// patching of the host-call routines by symbol, entry choice, and tables that would wrap.
#include "core/huexe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bus.h"
#include "tests/support/huexe_image.h"
#include "tests/support/machine_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The tests below call the loader directly and run no frames, so the BIOS only has to give the
// machine something harmless to power on with.
Bytes halt_bios() {
  Bytes bios(BUS_BIOS_SIZE);
  for (size_t i = 0; i < bios.size(); i += 2) {
    bios[i] = 0x00;  // HALT
    bios[i + 1] = 0x68;
  }
  return bios;
}

class HuexeTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    power_on_with(halt_bios());
    // Filled after power-on with a value that is neither zero nor section data, so that untouched
    // bytes, zero fill and copied bytes can be told apart.
    std::memset(bus_state.ram, 0xAA, BUS_RAM_SIZE);
  }
  static uint8_t ram(uint32_t a) { return bus_state.ram[a]; }
};

TEST_F(HuexeTest, HeaderChecks) {
  struct Case {
    const char *name;
    Bytes image;
    bool loads;
  };
  // The smallest image that loads: the magic and a section count of zero. The section table starts
  // at byte 80, past the end of these 64 bytes, which is allowed while the count is zero.
  Bytes minimal(64, 0);
  std::memcpy(minimal.data(), "HuEXE001", 8);
  Bytes wrong_magic = minimal;
  wrong_magic[7] = '2';
  Bytes too_many = minimal;
  put_be32(too_many, 12, 257);
  // The image is long enough for all 257 entries of 48 bytes, so the count itself is the only
  // reason to refuse it.
  too_many.resize(80 + 48 * 257, 0);
  Bytes table_cut = minimal;
  put_be32(table_cut, 12, 2);
  // Two entries end at 80 + 96 = 176. This image has 175 bytes, and `table_whole` adds the missing
  // one.
  table_cut.resize(80 + 48 * 2 - 1, 0);
  Bytes table_whole = table_cut;
  table_whole.push_back(0);
  Bytes huge_count = minimal;
  // In 32 bits 48 x 0xFFFFFFFF wraps to -48, and adding 80 gives 32, which would seem to fit in 64
  // bytes. The check must not wrap.
  put_be32(huge_count, 12, 0xFFFFFFFF);
  const std::vector<Case> cases = {
      {"64 bytes, no sections", minimal, true},
      {"63 bytes", Bytes(minimal.begin(), minimal.end() - 1), false},
      {"wrong magic", wrong_magic, false},
      {"257 sections", too_many, false},
      {"section table cut by a byte", table_cut, false},
      {"section table exactly inside", table_whole, true},
      {"count near 2^32", huge_count, false},
  };
  for (const Case &c : cases) {
    // Starts at a value no case expects, so 0x8000 proves that the loader wrote the default entry.
    uint32_t entry = 1;
    EXPECT_EQ(huexe_load(c.image.data(), uint32_t(c.image.size()), &entry), c.loads) << c.name;
    if (c.loads) {
      EXPECT_EQ(entry, 0x8000u) << c.name;
    }
  }
  EXPECT_FALSE(huexe_load(nullptr, 64, nullptr));
}

TEST_F(HuexeTest, SectionsAtTheEndOfRamAndZeroFill) {
  HuexeImageBuilder fits;
  // 0x1FF000 + 0x1000 is 0x200000, exactly the end of RAM. The size of 0 makes the section as long
  // as its data.
  fits.sections.push_back({Bytes(0x1000, 0x5C), 0x1FF000, 0});
  Bytes image = fits.build();
  ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), nullptr));
  EXPECT_EQ(ram(0x1FF000), 0x5C);
  EXPECT_EQ(ram(0x1FFFFF), 0x5C);

  HuexeImageBuilder over;
  over.sections.push_back({Bytes(0x10, 0x11), 0x100, 0});  // copied before the failing one
  // One byte longer than what fits. It is filled with 0x5D, so a partial copy would show against
  // the 0x5C left by the load before.
  over.sections.push_back({Bytes(0x1001, 0x5D), 0x1FF000, 0});
  image = over.build();
  EXPECT_FALSE(huexe_load(image.data(), uint32_t(image.size()), nullptr));
  EXPECT_EQ(ram(0x100), 0x11) << "sections before a failing one stay";
  EXPECT_EQ(ram(0x1FF000), 0x5C) << "the failing section copies nothing";

  HuexeImageBuilder past_ram;
  // Starts at the first address past RAM and has no data, so the range check must cover zero fill
  // as well as copies.
  past_ram.sections.push_back({Bytes(), 0x200000, 4});
  image = past_ram.build();
  EXPECT_FALSE(huexe_load(image.data(), uint32_t(image.size()), nullptr));

  // Zero fill: a zero-length entry is ignored; a zero file offset, an offset past the image and
  // the part of a section past the image's end are zeros.
  HuexeImageBuilder fill;
  fill.sections.push_back({Bytes(), 0x2000, 0x40});
  fill.sections.push_back({Bytes(), 0x3000, 0});
  fill.sections.push_back({Bytes(8, 0x77), 0x4000, 0x20});
  image = fill.build();
  // Word 0 of a section entry is its file offset, and this is entry 1. Its length is zero, so the
  // offset must not matter.
  put_be32(image, 80 + 48 * 1 + 0, 0x7FFFFFFF);  // the ignored entry points anywhere
  ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), nullptr));
  EXPECT_EQ(ram(0x2000), 0);
  EXPECT_EQ(ram(0x203F), 0);
  // The first byte after the 0x40 filled ones keeps the pattern, so the fill stops at the
  // section's length.
  EXPECT_EQ(ram(0x2040), 0xAA);
  EXPECT_EQ(ram(0x3000), 0xAA);
  // The third section's 8 bytes end the image: the rest of its 0x20 bytes are zeros.
  EXPECT_EQ(ram(0x4000), 0x77);
  EXPECT_EQ(ram(0x4007), 0x77);
  EXPECT_EQ(ram(0x401F), 0);

  HuexeImageBuilder beyond;
  beyond.sections.push_back({Bytes(4, 0x33), 0x5000, 0x10});
  image = beyond.build();
  // The offset now lies 100 bytes past the image. The load still succeeds, and all 0x10 bytes
  // become zeros, the four 0x33 bytes being out of reach.
  put_be32(image, 80 + 0, uint32_t(image.size()) + 100);
  ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), nullptr));
  EXPECT_EQ(ram(0x5000), 0);
  EXPECT_EQ(ram(0x500F), 0);
}

TEST_F(HuexeTest, HostCallRoutinesArePatchedBySymbol) {
  HuexeImageBuilder b;
  // The section puts 0x01 under the symbols, so a patched routine differs both from loaded data
  // and from the 0xAA pattern.
  b.sections.push_back({Bytes(0x100, 0x01), 0x9000, 0});
  // A stub is 4 bytes: at 0x1FFFFD it would end at 0x200001, one byte past RAM. 0xFF009040 is cut
  // to 0x009040 and patched there.
  b.symbols = {{"pio_fopen", 0x9000},
               {"", 0x9010},  // takes an index
               {"pio_fclose", 0x9020},
               {"pio_fread", 0x201000},   // outside RAM: skipped
               {"pio_fwrite", 0x1FFFFD},  // the stub would pass the end of RAM: skipped
               {"___pio_entry", 0xFF009040},  // only the low 24 bits count
               {"other", 0x9050}};
  Bytes image = b.build();
  ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), nullptr));
  auto bytes_at = [](uint32_t a) { return Bytes(bus_state.ram + a, bus_state.ram + a + 4); };
  // The stubs checked here differ only in their first byte: 0x15, 0x16 and 0x1B.
  EXPECT_EQ(bytes_at(0x9000), (Bytes{0x15, 0x60, 0x1F, 0x18}));
  EXPECT_EQ(bytes_at(0x9010), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(bytes_at(0x9020), (Bytes{0x16, 0x60, 0x1F, 0x18}));
  EXPECT_EQ(bytes_at(0x9040), (Bytes{0x1B, 0x60, 0x1F, 0x18}));
  EXPECT_EQ(bytes_at(0x9050), (Bytes{1, 1, 1, 1}));
  EXPECT_EQ(bytes_at(0x1FFFFD)[0], 0xAA);

  // A name whose symbol word does not exist is not patched: one word, two names.
  HuexeImageBuilder one;
  one.sections = b.sections;
  one.symbols = {{"pio_fopen", 0x9000}, {"pio_fclose", 0x9020}};
  Bytes image2 = one.build();
  // The symbol table shrinks from 8 bytes to 4 and the string table grows by the same 4, so both
  // still end where they did and only the border between them moves.
  put_be32(image2, 24, 4);
  put_be32(image2, 28, get_be32(image2, 28) + 4);  // the second word now opens the string table
  // Wipes the stubs of the first load. The 0x01 found below then shows that the section was copied
  // again and not patched.
  std::memset(bus_state.ram + 0x9000, 0xAA, 0x100);
  ASSERT_TRUE(huexe_load(image2.data(), uint32_t(image2.size()), nullptr));
  EXPECT_EQ(ram(0x9020), 0x01) << "its name's word lies outside the symbol table";
}

TEST_F(HuexeTest, EntryChoice) {
  struct Case {
    const char *name;
    std::vector<HuexeImageBuilder::Symbol> symbols;
    uint32_t entry;
  };
  // __start wins even when it is listed after main. When it lies above RAM the default 0x8000 is
  // used, without falling back to main.
  const std::vector<Case> cases = {
      {"__start", {{"main", 0x9000}, {"__start", 0xA000}}, 0xA000},
      {"main alone", {{"x", 0x1}, {"main", 0x9000}}, 0x9000},
      {"__start above RAM hides main", {{"__start", 0x300000}, {"main", 0x9000}}, 0x8000},
      {"main above RAM", {{"main", 0x200000}}, 0x8000},
      {"neither", {{"start", 0x9000}}, 0x8000},
      {"empty names are never matched", {{"", 0x9000}}, 0x8000},
  };
  for (const Case &c : cases) {
    HuexeImageBuilder b;
    b.symbols = c.symbols;
    Bytes image = b.build();
    uint32_t entry = 0;
    ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), &entry)) << c.name;
    EXPECT_EQ(entry, c.entry) << c.name;
  }
  HuexeImageBuilder b;
  b.symbols = {{"main", 0x9000}};
  Bytes image = b.build();
  uint32_t address = 0;
  EXPECT_TRUE(huexe_find_symbol(image.data(), uint32_t(image.size()), "main", &address));
  EXPECT_EQ(address, 0x9000u);
  // A name must match whole: "mai" is only the beginning of "main".
  EXPECT_FALSE(huexe_find_symbol(image.data(), uint32_t(image.size()), "mai", &address));
}

TEST_F(HuexeTest, TablesThatWouldWrapAreIgnored) {
  HuexeImageBuilder b;
  b.sections.push_back({Bytes(4, 0x01), 0x9000, 0});
  b.symbols = {{"pio_fopen", 0x9000}, {"main", 0x9000}};
  const Bytes good = b.build();
  struct Case {
    const char *name;
    uint32_t symbol_offset, symbol_size, string_size;
  };
  // Header words 20, 24 and 28 hold the symbol table's offset, its size and the string table's
  // size. Summed in 32 bits, the first three cases wrap to 8, off + 16 and off, which all look as
  // if they fit. The last case ends at the image size plus 1.
  const uint32_t off = get_be32(good, 20);
  const std::vector<Case> cases = {
      {"offset near 2^32", 0xFFFFFFF0, 8, 16},
      {"symbol size wraps the offset", off, 0xFFFFFFFC, 20},
      {"string size wraps", off, 8, 0xFFFFFFF8},
      {"string table one byte past the end", off, 8, uint32_t(good.size() - off - 8 + 1)},
  };
  for (const Case &c : cases) {
    Bytes image = good;
    put_be32(image, 20, c.symbol_offset);
    put_be32(image, 24, c.symbol_size);
    put_be32(image, 28, c.string_size);
    std::memset(bus_state.ram + 0x9000, 0xAA, 4);
    uint32_t entry = 0;
    // Bad tables do not fail the load: the section is still copied, but its routine stays
    // unpatched and the entry falls back to the default although "main" is in the image.
    ASSERT_TRUE(huexe_load(image.data(), uint32_t(image.size()), &entry)) << c.name;
    EXPECT_EQ(ram(0x9000), 0x01) << c.name << ": not patched";
    EXPECT_EQ(entry, 0x8000u) << c.name;
  }
  // A last name without its terminator is not a name.
  Bytes cut = good;
  cut.pop_back();
  // The string size shrinks along with the image, so the table still fits. Only the missing
  // terminator keeps "main" from being found.
  put_be32(cut, 28, get_be32(good, 28) - 1);
  uint32_t entry = 0;
  ASSERT_TRUE(huexe_load(cut.data(), uint32_t(cut.size()), &entry));
  EXPECT_EQ(entry, 0x8000u);
}

}  // namespace
