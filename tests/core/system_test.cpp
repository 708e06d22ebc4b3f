// Power-on, reset and close of the whole machine, its backup-memory format and whole save states.
#include "core/core.h"
#include "core/machine_state.h"
#include "core/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/bus.h"
#include "core/discset.h"
#include "core/memfile.h"
#include "core/state.h"
#include "cpu/v810.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/v810_asm.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t RAM_SIZE = 0x200000;
// This holds as long as "MAIN" is the first section and "RAM" its first record, which
// StateHeaderAndMainLayout checks. The record part is 1 + 3 + 4 bytes.
constexpr uint32_t MAIN_RAM_OFFSET = 76;  // header 32, section header 36, record "RAM" 8

// Byte 0 equals the seed, and images whose seeds differ have a different value at every offset, so
// a test can tell which one is in the machine.
Bytes synthetic_bios(uint8_t seed) {
  Bytes b(BIOS_IMAGE_SIZE);
  for (size_t i = 0; i < b.size(); i++) b[i] = static_cast<uint8_t>(i * 31 + seed);
  return b;
}

// The top byte is widened first because a value of 0x80 or more shifted by 24 would not fit a
// signed int. The caller must make sure that four bytes exist at the offset.
uint32_t u32_at(const Bytes &b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
// Overwrites in place and never grows the vector, so a length field can be made false while the
// rest of the file stays as it was.
void put_u32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The section names of a state in file order.
std::vector<std::string> section_names(const Bytes &b) {
  std::vector<std::string> names;
  // The walk starts behind the 32-byte file header. Lengths are used unchecked, so this is for
  // states that save_state has just returned, not for damaged ones.
  size_t pos = 32;
  while (pos + 36 <= b.size()) {
    // strnlen is bounded by the field because a 32-character name has no terminator.
    names.emplace_back(reinterpret_cast<const char *>(&b[pos]),
                       strnlen(reinterpret_cast<const char *>(&b[pos]), 32));
    pos += 36 + u32_at(b, pos + 32);
  }
  return names;
}

// Offset of a section's header, or 0 when it is absent.
size_t section_offset(const Bytes &b, const std::string &name) {
  // The first section starts at 32, so 0 can never be a real offset and is free to mean absent.
  size_t pos = 32;
  while (pos + 36 <= b.size()) {
    // Comparing the lengths first keeps a prefix from matching: "VDC" must not find "VDC0".
    if (strnlen(reinterpret_cast<const char *>(&b[pos]), 32) == name.size() &&
        std::memcmp(&b[pos], name.data(), name.size()) == 0)
      return pos;
    pos += 36 + u32_at(b, pos + 32);
  }
  return 0;
}


// Tests here may point bios_known_md5 at a synthetic image's digest; it is put back afterwards.
class SystemTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Tests here power on directly, so the boot's other inputs start as a BIOS boot leaves them.
    game_flags = 0;
    huexe_boot = false;
    running_disc_set = nullptr;
    // This copies the pointers, not the digest strings they point to.
    std::memcpy(saved_md5, bios_known_md5, sizeof saved_md5);
  }
  void TearDown() override {
    MachineTest::TearDown();
    // A test may have left a pointer into one of its own strings, which is gone once the test body
    // ends. The old pointers must be back before another power-on reads the table.
    std::memcpy(bios_known_md5, saved_md5, sizeof saved_md5);
  }
  // Both copies take their size from this array, so it must have as many entries as
  // bios_known_md5.
  const char *saved_md5[4];
};

TEST_F(SystemTest, PowerOnCopiesTheBiosAndFormatsBothBackupMemories) {
  const Bytes bios = synthetic_bios(3);
  power_on_with(bios);
  ASSERT_NE(bus_state.bios, nullptr);
  ASSERT_NE(bus_state.ram, nullptr);
  EXPECT_EQ(std::memcmp(bus_state.bios, bios.data(), BIOS_IMAGE_SIZE), 0);
  EXPECT_EQ(CD_SelectedDisc, -1);
  EXPECT_FALSE(CD_TrayOpen);

  const uint8_t common[32] = {0x24, 0x8A, 0xDF, 'P', 'C', 'F', 'X', 'S', 'r', 'a', 'm', 0x80,
                              0x00, 0x01, 0x01, 0x00, 0x01, 0x40, 0x00, 0x00, 0x01, 0xF9,
                              0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  // Everything not set below is expected to be zero. The two memories differ just in bytes 7 to
  // 10, "Sram" against "Card".
  Bytes internal(BUS_BACKUP_SIZE, 0), external(BUS_BACKUP_SIZE, 0);
  std::memcpy(internal.data(), common, 32);
  std::memcpy(external.data(), common, 32);
  std::memcpy(external.data() + 7, "Card", 4);
  for (Bytes *m : {&internal, &external}) {
    (*m)[128] = 0xF9;
    (*m)[129] = 0xFF;
    (*m)[130] = 0xFF;
  }
  for (size_t i = 0; i < BUS_BACKUP_SIZE; i++) {
    ASSERT_EQ(bus_state.BackupRAM[i], internal[i]) << "internal byte " << i;
    ASSERT_EQ(bus_state.ExBackupRAM[i], external[i]) << "external byte " << i;
  }
}

TEST_F(SystemTest, ResetClearsRamButKeepsBackupMemoryAndBitCommandRegisters) {
  power_on_with(synthetic_bios(4));
  std::memset(bus_state.ram, 0x5A, RAM_SIZE);
  bus_state.BackupRAM[1000] = 0x77;
  bus_state.ExBackupRAM[2000] = 0x88;
  bus_state.BitCommandRegisters[3] = 0x99;
  system_reset();
  // The step of 4093 samples varying offsets within the pages. Its last sample is at 2095616, so
  // the final byte needs the check of its own below.
  for (uint32_t i = 0; i < RAM_SIZE; i += 4093) ASSERT_EQ(bus_state.ram[i], 0) << "RAM " << i;
  EXPECT_EQ(bus_state.ram[RAM_SIZE - 1], 0);
  EXPECT_EQ(bus_state.BackupRAM[1000], 0x77);
  EXPECT_EQ(bus_state.ExBackupRAM[2000], 0x88);
  EXPECT_EQ(bus_state.BitCommandRegisters[3], 0x99);

  // The same registers and memory that a reset kept must be fresh after a close and a new
  // power-on.
  system_close();
  power_on_with(synthetic_bios(4));
  EXPECT_EQ(bus_state.BitCommandRegisters[3], 0) << "power-on clears them";
  EXPECT_EQ(bus_state.BackupRAM[1000], 0) << "power-on formats the backup memory";
}

TEST_F(SystemTest, CloseReleasesEverythingAndLeavesNoStalePointer) {
  put("pcfx.rom", synthetic_bios(1));
  // Repeating the whole cycle makes a leftover from one machine meet the next one. The reset in
  // between runs on a machine that is fully built.
  for (int cycle = 0; cycle < 100; cycle++) {
    ASSERT_TRUE(system_power_on(nullptr)) << "cycle " << cycle;
    system_reset();
    system_close();
    ASSERT_EQ(bus_state.ram, nullptr) << "cycle " << cycle;
    ASSERT_EQ(bus_state.bios, nullptr) << "cycle " << cycle;
    ASSERT_EQ(system_vdc[0], nullptr) << "cycle " << cycle;
    ASSERT_EQ(system_vdc[1], nullptr) << "cycle " << cycle;
  }
  system_close();  // closing twice is harmless
}

// The event handler given to v810_run. It asks the CPU to stop, and returns a time 1000 past the
// current one so that the next event lies ahead.
int32_t stop_at_first_event(int32_t timestamp) {
  v810_exit();
  return timestamp + 1000;
}

TEST_F(SystemTest, TheCpuRunsTheBiosFromTheResetVector) {
  V810Asm a(0xFFF00000);
  a.mov32(0xFFF00100, R2);
  a.ld_w(0, R2, R1);      // a word of the BIOS's own data
  a.st_w(R1, 0x100, R0);  // into RAM at 0x100
  a.mov_imm(7, R3);
  // The program never ends by itself. The event set up below is what brings v810_run back.
  a.label("spin");
  a.br("spin");
  a.org(0xFFF00100);
  a.word(0x12345678);
  // The V810 starts at 0xFFFFFFF0 after a reset. There is room for just a few instructions there,
  // so it jumps to the program at the start of the image.
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  const Bytes bios = a.bios_image();
  ASSERT_TRUE(a.ok()) << a.error();
  power_on_with(bios);

  // The second pass proves the restart. The reset has cleared RAM, so the word can be at 0x100
  // again only if the program ran from the vector once more.
  for (int run = 0; run < 2; run++) {
    // The deadline is relative to the current timestamp, so it works for either pass, and 2000
    // leaves ample time for the few instructions before the loop.
    v810_next_event_ts = v810_timestamp + 2000;
    v810_run(stop_at_first_event);
    EXPECT_EQ(v810_get_pr(1), 0x12345678u) << "run " << run;
    EXPECT_EQ(v810_get_pr(3), 7u) << "run " << run;
    const uint8_t want[4] = {0x78, 0x56, 0x34, 0x12};
    EXPECT_EQ(std::memcmp(bus_state.ram + 0x100, want, 4), 0) << "run " << run;
    // A reset clears RAM and starts the CPU at the vector again.
    system_reset();
    EXPECT_EQ(bus_state.ram[0x100], 0);
  }
}

TEST_F(SystemTest, FailedPowerOnsBuildNothing) {
  EXPECT_FALSE(system_power_on(nullptr)) << "no BIOS at all";
  EXPECT_EQ(bus_state.ram, nullptr);
  put("pcfx.rom", Bytes(BIOS_IMAGE_SIZE - 1, 0));
  EXPECT_FALSE(system_power_on(nullptr)) << "a BIOS one byte short";

  // A PC-FXGA image named at the location fails in PC-FX mode and clears the record.
  Bytes ga = synthetic_bios(9);
  std::string path = put("ga.bin", ga);
  // 32 hex digits and the terminator.
  char hex[33];
  bios_identify(ga.data(), hex);
  std::string ga_hex = hex;
  // Entering the image's own digest makes it pass for a PC-FXGA BIOS. The table keeps the bare
  // pointer, so ga_hex has to live through the power-ons below.
  bios_known_md5[BIOS_PCFXGA] = ga_hex.c_str();
  // The location is set to the file itself here, not to a directory.
  system_bios_dir = path;
  EXPECT_FALSE(system_power_on(nullptr));
  EXPECT_EQ(bus_state.ram, nullptr);
  EXPECT_EQ(system_vdc[0], nullptr);
  EXPECT_TRUE(bios_last_path.empty());
  EXPECT_EQ(bios_type, BIOS_UNKNOWN);
  // The same file is accepted in this mode, so the failure above came from the mode and not from
  // the image.
  bios_mode = BIOS_MODE_AUTO;
  EXPECT_TRUE(system_power_on(nullptr));
  EXPECT_EQ(bios_type, BIOS_PCFXGA);
  EXPECT_EQ(bios_last_path, path);
}

TEST_F(SystemTest, PatchesChangeTheMachinesCopyNeverTheFile) {
  Bytes bios = synthetic_bios(5);
  char hex[33];
  bios_identify(bios.data(), hex);
  std::string known = hex;
  // Patches are applied to a recognised image, so the synthetic one is entered as a known BIOS
  // first.
  bios_known_md5[BIOS_PCFX_1] = known.c_str();
  bios_patch_bits = BIOS_PATCH_SHORT_INTRO | BIOS_PATCH_ENGLISH_MENUS | BIOS_PATCH_AUTO_LAUNCH_CD;
  power_on_with(bios);
  EXPECT_EQ(bios_type, BIOS_PCFX_1);
  // The pattern alone would give 0x8C, 0xCD and 0xB4 at these three offsets, so the values
  // expected here can come only from the patches.
  EXPECT_EQ(bus_state.bios[0x3C99], 0xAC);
  EXPECT_EQ(bus_state.bios[0x9438], 0x18);
  EXPECT_EQ(bus_state.bios[0x4171], 0x00);
  EXPECT_EQ(bus_state.bios[0x0000], bios[0]);
  MemFile *f = memfile_load((dir + "/pcfx.rom").c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::memcmp(f->data, bios.data(), BIOS_IMAGE_SIZE), 0);
  memfile_free(f);

  system_close();
  // With its digest out of the table the same image is unknown again. The patch bits are still
  // set, so recognition alone decides.
  bios_known_md5[BIOS_PCFX_1] = saved_md5[BIOS_PCFX_1];
  power_on_with(bios);
  EXPECT_EQ(std::memcmp(bus_state.bios, bios.data(), BIOS_IMAGE_SIZE), 0)
      << "an unrecognised image runs unpatched";
}

TEST_F(SystemTest, StateHeaderAndMainLayout) {
  power_on_with(synthetic_bios(6));
  // i * 7 repeats every 256 bytes. Adding i / 256 makes neighbouring pages differ, so data
  // displaced by a whole page would show.
  for (uint32_t i = 0; i < RAM_SIZE; i++) bus_state.ram[i] = static_cast<uint8_t>(i * 7 + i / 256);
  bus_state.BackupControl = 0x0102;
  bus_state.ExBusReset = 1;
  bus_state.Last_VDC_AR[0] = 0x1234;
  bus_state.Last_VDC_AR[1] = 0x5678;
  CD_SelectedDisc = -1;
  Bytes s = save_state();
  ASSERT_GT(s.size(), MAIN_RAM_OFFSET + RAM_SIZE);

  EXPECT_EQ(std::memcmp(s.data(), "HLVRSVST", 8), 0);
  // The header is eight bytes of magic, eight zeros, the number 9365 at 16, the size of the whole
  // file at 20 and zeros up to 32.
  for (int i = 8; i < 16; i++) EXPECT_EQ(s[i], 0) << "header byte " << i;
  EXPECT_EQ(u32_at(s, 16), 9365u);
  EXPECT_EQ(u32_at(s, 20), s.size());
  for (int i = 24; i < 32; i++) EXPECT_EQ(s[i], 0) << "header byte " << i;

  EXPECT_EQ(std::memcmp(&s[32], "MAIN\0\0\0\0", 8), 0);
  // Records: name length, name, u32 size, data.
  const uint32_t main_length = 8 + RAM_SIZE + (1 + 11 + 4 + 4) + (1 + 13 + 4 + 2) + (1 + 10 + 4 + 1) +
                               (1 + 9 + 4 + BUS_BACKUP_SIZE) + (1 + 11 + 4 + BUS_BACKUP_SIZE) +
                               (1 + 11 + 4 + 1) + (1 + 15 + 4 + 4);
  EXPECT_EQ(u32_at(s, 64), main_length);
  EXPECT_EQ(s[68], 3);
  EXPECT_EQ(std::memcmp(&s[69], "RAM", 3), 0);
  EXPECT_EQ(u32_at(s, 72), RAM_SIZE);
  for (uint32_t a : {0u, 1u, 255u, 256u, 0x12345u, RAM_SIZE - 1})
    EXPECT_EQ(s[MAIN_RAM_OFFSET + a], bus_state.ram[a]) << "RAM byte " << a;
  // From here p stands at the start of a record, and the data lies at p + 1 + name length + 4. For
  // the 11 letters of "Last_VDC_AR" that is p + 16, and the next record starts at p + 20.
  size_t p = MAIN_RAM_OFFSET + RAM_SIZE;
  EXPECT_EQ(s[p], 11);
  EXPECT_EQ(std::memcmp(&s[p + 1], "Last_VDC_AR", 11), 0);
  EXPECT_EQ(u32_at(s, p + 12), 4u);
  // The two 16-bit values are stored in index order, low byte first, so element 0 is the low half
  // of the word read here.
  EXPECT_EQ(u32_at(s, p + 16), 0x56781234u);
  p += 20;
  EXPECT_EQ(std::memcmp(&s[p + 1], "BackupControl", 13), 0);
  // The value was set to 0x0102, so its low byte comes first.
  EXPECT_EQ(s[p + 18], 0x02);
  EXPECT_EQ(s[p + 19], 0x01);
  p += 20;
  EXPECT_EQ(std::memcmp(&s[p + 1], "ExBusReset", 10), 0);
  EXPECT_EQ(s[p + 15], 1);
  p += 16;
  EXPECT_EQ(std::memcmp(&s[p + 1], "BackupRAM", 9), 0);
  EXPECT_EQ(std::memcmp(&s[p + 14], bus_state.BackupRAM, 12), 0);
  p += 14 + BUS_BACKUP_SIZE;
  EXPECT_EQ(std::memcmp(&s[p + 1], "ExBackupRAM", 11), 0);
  p += 16 + BUS_BACKUP_SIZE;
  EXPECT_EQ(std::memcmp(&s[p + 1], "CD_TrayOpen", 11), 0);
  EXPECT_EQ(s[p + 16], 0);
  p += 17;
  EXPECT_EQ(std::memcmp(&s[p + 1], "CD_SelectedDisc", 15), 0);
  // The index of -1 is stored as a 32-bit two's complement value.
  EXPECT_EQ(u32_at(s, p + 20), 0xFFFFFFFFu);
}

TEST_F(SystemTest, SectionsComeInTheMachinesOrder) {
  power_on_with(synthetic_bios(7));
  const std::vector<std::string> order = {"MAIN", "VDC0", "VDC1", "INPUT", "IRQ",  "KING",
                                          "VCE",  "V810", "TIMR", "PSG",   "SBOX", "CDRM",
                                          "RBOW", "HUC3"};
  std::vector<std::string> names = section_names(save_state());
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "MAIN");
  // The position in the list only moves forward. Entries the machine did not save are passed over,
  // but a name found twice or too late runs off the end of the list: after "VDC1", the search for
  // "VDC0" starts at index 3 and fails.
  size_t at = 0;
  for (const std::string &name : names) {
    // Port devices and the PSG channels ("SCH0"-"SCH5", before "PSG") add their own sections.
    if (name.rfind("INPUT", 0) == 0 || name.rfind("SCH", 0) == 0) continue;
    size_t i = at;
    while (i < order.size() && order[i] != name) i++;
    ASSERT_LT(i, order.size()) << name << " is out of order or unknown";
    at = i + 1;
  }
}

TEST_F(SystemTest, The3dChipsSectionFollowsItsActiveFlag) {
  huc6273_enabled = false;
  power_on_with(synthetic_bios(15));
  // huc6273_active is settled at power-on, so enabling the chip now leaves the running machine
  // without it. The next power-on takes it up.
  huc6273_enabled = true;
  EXPECT_FALSE(huc6273_active);
  const Bytes without = save_state();
  for (const std::string &name : section_names(without)) EXPECT_NE(name, "HUC3");
  system_close();
  power_on_with(synthetic_bios(15));
  EXPECT_TRUE(huc6273_active);
  // The state was saved with 0 here, so the change back shows that the load really took place and
  // did not merely return true.
  bus_state.ram[9] = 9;
  EXPECT_TRUE(load_state(without)) << "the 3D chip's section may be missing";
  EXPECT_EQ(bus_state.ram[9], 0);
}

TEST_F(SystemTest, PowerOnOverARunningMachineReplacesIt) {
  power_on_with(synthetic_bios(16));
  power_on_with(synthetic_bios(17));  // the sanitizer's leak check sees the first machine freed
  // The first byte of an image is its seed, so 17 here means that the second BIOS is in place.
  EXPECT_EQ(bus_state.bios[0], synthetic_bios(17)[0]);
  system_close();
  system_reset();  // no machine: nothing happens
}

TEST_F(SystemTest, SaveLoadSaveIsByteIdentical) {
  power_on_with(synthetic_bios(8));
  for (uint32_t i = 0; i < RAM_SIZE; i += 3) bus_state.ram[i] = static_cast<uint8_t>(i);
  const Bytes first = save_state();
  // Both memories are changed first, so the load has to restore them for the second save to match.
  std::memset(bus_state.ram, 0, RAM_SIZE);
  bus_state.BackupRAM[40] = 0xEE;
  ASSERT_TRUE(load_state(first));
  EXPECT_EQ(bus_state.ram[3], 3);
  EXPECT_EQ(bus_state.BackupRAM[40], 0);
  EXPECT_TRUE(save_state() == first);
}

TEST_F(SystemTest, SectionsLoadInAnyOrder) {
  power_on_with(synthetic_bios(9));
  bus_state.ram[100] = 42;
  Bytes s = save_state();
  // Move "MAIN" behind every other section.
  size_t main_len = 36 + u32_at(s, 64);
  Bytes reordered(s.begin(), s.begin() + 32);
  reordered.insert(reordered.end(), s.begin() + 32 + main_len, s.end());
  reordered.insert(reordered.end(), s.begin() + 32, s.begin() + 32 + main_len);
  // The total is unchanged, so the size stored in the file header is still right after the move.
  ASSERT_EQ(reordered.size(), s.size());
  bus_state.ram[100] = 0;
  ASSERT_TRUE(load_state(reordered));
  EXPECT_EQ(bus_state.ram[100], 42);
}

TEST_F(SystemTest, TheAlternativeHeaderLoadsAndVersionZeroDoesNot) {
  power_on_with(synthetic_bios(10));
  bus_state.ram[5] = 5;
  Bytes s = save_state();
  Bytes alt = s;
  // This replaces the first 16 bytes, magic and zeros alike. The number at 16 and everything
  // behind it stay as saved.
  std::memcpy(alt.data(), "ZEVURUZUZAVAVIRA", 16);
  bus_state.ram[5] = 0;
  ASSERT_TRUE(load_state(alt));
  EXPECT_EQ(bus_state.ram[5], 5);

  Bytes zero = s;
  put_u32(zero, 16, 0);
  // The files hold 5 here, so a 9 at the end shows that none of the refused loads wrote to RAM.
  bus_state.ram[5] = 9;
  EXPECT_FALSE(load_state(zero));
  Bytes magic = s;
  magic[0] = 'X';
  EXPECT_FALSE(load_state(magic));
  // One byte less than the file header.
  EXPECT_FALSE(load_state(Bytes(s.begin(), s.begin() + 31)));
  EXPECT_EQ(bus_state.ram[5], 9);
}

TEST_F(SystemTest, ALoadWithoutAMachineFails) {
  // A well-formed header with no section behind it, loaded while no machine is powered on.
  Bytes header(32, 0);
  std::memcpy(header.data(), "HLVRSVST", 8);
  put_u32(header, 16, 9365);
  EXPECT_FALSE(load_state(header));
  StateBuffer s{};
  EXPECT_FALSE(state_save(&s));
  state_buffer_free(&s);
}

// Damaged and hostile files: each fails in bounded time and leaves the machine as it was, even when
// sections before the damage had already been read.
TEST_F(SystemTest, HostileStatesFailAndLeaveTheMachineUnchanged) {
  power_on_with(synthetic_bios(11));
  for (uint32_t i = 0; i < RAM_SIZE; i += 5) bus_state.ram[i] = 0xC3;
  const Bytes good = save_state();
  // File header, section header and data of "MAIN": the offset at which the next section begins.
  const size_t main_end = 32 + 36 + u32_at(good, 64);
  const size_t timer = section_offset(good, "TIMR");

  struct Case {
    std::string name;
    Bytes file;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh copy of the good state, so the damage from one does not carry
  // over to the next.
  auto add = [&](const std::string &name, auto mutate) {
    Bytes b = good;
    // Different RAM in the file, so a half-done load would show.
    for (uint32_t i = 0; i < RAM_SIZE; i += 5) b[MAIN_RAM_OFFSET + i] = 0x3C;
    mutate(b);
    cases.push_back({name, b});
  };
  add("huge MAIN length", [](Bytes &b) { put_u32(b, 64, 0xFFFFFFFFu); });
  // The section's data starts at 68, and 68 + 0xFFFFFFF0 wraps to 52, which lies inside the file.
  add("MAIN length wrapping past the end", [](Bytes &b) { put_u32(b, 64, 0xFFFFFFF0u); });
  add("huge RAM record size", [](Bytes &b) { put_u32(b, 72, 0xFFFFFFFFu); });
  add("RAM record size past the section", [](Bytes &b) { put_u32(b, 72, RAM_SIZE + 100); });
  add("record name longer than the section", [main_end](Bytes &b) {
    b[MAIN_RAM_OFFSET + RAM_SIZE] = 0xFF;
    b.resize(main_end);
  });
  // The RAM record is whole, and the cut leaves the next record's length byte and four of its
  // eleven name characters. RAM may therefore have been read before the damage is met.
  add("file cut inside a record name", [](Bytes &b) { b.resize(MAIN_RAM_OFFSET + RAM_SIZE + 5); });
  add("file cut inside the RAM record", [](Bytes &b) { b.resize(MAIN_RAM_OFFSET + 1000); });
  add("file cut inside a section header", [main_end](Bytes &b) { b.resize(main_end + 20); });
  // "MAIN" is intact here, but the load must still fail because other sections are required, and
  // RAM has to keep its old contents.
  add("only MAIN", [main_end](Bytes &b) { b.resize(main_end); });
  // An offset of 0 means that there is no such section, and the edits below would then land in the
  // file header.
  if (timer) {
    add("huge length of a later section", [timer](Bytes &b) { put_u32(b, timer + 32, 0xFFFFFFFFu); });
    add("TIMR missing", [timer](Bytes &b) { b[timer] = 'X'; });
  }

  for (const Case &c : cases) {
    EXPECT_FALSE(load_state(c.file)) << c.name;
    // The cases share one machine, and it is compared as a whole with its state from before the
    // first of them.
    EXPECT_TRUE(save_state() == good) << c.name << ": the machine changed";
  }
}

TEST_F(SystemTest, StateFilesAreWrittenWholeOrNotAtAll) {
  power_on_with(synthetic_bios(12));
  const std::string path = dir + "/game_0.sts";
  // The second argument is false to save and true to load. Both directions refuse a path that is
  // empty or null.
  EXPECT_FALSE(state_file("", false));
  EXPECT_FALSE(state_file(nullptr, true));
  bus_state.ram[7] = 7;
  ASSERT_TRUE(state_file(path.c_str(), false));
  ASSERT_TRUE(state_file(path.c_str(), false)) << "a second save replaces the first";
  std::vector<std::string> files;
  for (auto &e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  // The BIOS file is there from power_on_with. Another name in the list would be something the
  // save left behind.
  EXPECT_EQ(files, (std::vector<std::string>{"game_0.sts", "pcfx.rom"})) << "no temporary left";
  bus_state.ram[7] = 0;
  ASSERT_TRUE(state_file(path.c_str(), true));
  EXPECT_EQ(bus_state.ram[7], 7);

  // Short and empty files are refused, and so is a directory.
  const std::string shortfile = put("short.sts", Bytes(31, 0));
  EXPECT_FALSE(state_file(shortfile.c_str(), true));
  EXPECT_FALSE(state_file(put("empty.sts", {}).c_str(), true));
  EXPECT_FALSE(state_file(dir.c_str(), true));
  EXPECT_FALSE(state_file((dir + "/missing.sts").c_str(), true));

  // A save that cannot be written keeps the previous file and reports the failure.
  MemFile *before = memfile_load(path.c_str());
  ASSERT_NE(before, nullptr);
  system_close();
  EXPECT_FALSE(state_file(path.c_str(), false)) << "no machine to save";
  MemFile *after = memfile_load(path.c_str());
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(std::memcmp(after->data, before->data, before->size), 0);
  memfile_free(before);
  memfile_free(after);
  EXPECT_FALSE(state_file((dir + "/no_such_dir/x.sts").c_str(), false));
}

TEST_F(SystemTest, ALoadedDiscIndexIsClampedToTheRunningSet) {
  power_on_with(synthetic_bios(13));
  CD_SelectedDisc = 2;
  CD_TrayOpen = false;
  const Bytes s = save_state();
  DiscSet two{};
  // Two discs have the indexes 0 and 1, so the saved index of 2 must come back as 1.
  two.count = 2;  // no disc is opened: the drive only takes the pointers
  running_disc_set = &two;
  ASSERT_TRUE(load_state(s));
  EXPECT_EQ(CD_SelectedDisc, 1);
  // The set is a local variable, so the global pointer must not outlast it.
  running_disc_set = nullptr;
}

TEST_F(SystemTest, TheTrayStateRoundTrips) {
  power_on_with(synthetic_bios(14));
  CD_TrayOpen = true;
  const Bytes s = save_state();
  // Flipped after the save, so that the load has to change it back.
  CD_TrayOpen = false;
  ASSERT_TRUE(load_state(s));
  EXPECT_TRUE(CD_TrayOpen);
}

}  // namespace
