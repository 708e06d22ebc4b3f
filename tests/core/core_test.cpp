// The core interface: media routing by name and prefix, the settings and their clamps, the game
// table and what a match changes, soft reset, the port set-up and the backup-memory file.
#include "core/core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/bus.h"
#include "core/discset.h"
#include "core/frame.h"
#include "core/gametable.h"
#include "core/system.h"
#include "cpu/v810.h"
#include "sound/sbox.h"
#include "tests/disc/disc_fixtures.h"
#include "tests/support/huexe_image.h"
#include "tests/support/machine_fixture.h"

namespace {

using disc_fixtures::read_file;
using Bytes = std::vector<uint8_t>;

// Two seeds that differ give images that differ in every byte, so a comparison can tell which file
// was loaded. Byte 0 is the seed itself.
Bytes synthetic_bios(uint8_t seed) {
  Bytes b(BIOS_IMAGE_SIZE);
  for (size_t i = 0; i < b.size(); i++) b[i] = uint8_t(i * 13 + seed);
  return b;
}

// One line of a test disc's table of contents; lba is the sector where the track's INDEX 01 lies.
struct Track {
  int track;
  bool data;
  int32_t lba;
};

std::string msf(int32_t lba) { return disc_fixtures::msf_text(lba); }

// The settings are globals that outlive a single test, so SetUp puts some of them into a known
// state and TearDown sets back those that tests here change. The helpers build small disc images
// on disk, so tests go through the real file loading and matching code.
class CoreTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    core_set_adpcm_mode(0, 1);
    core_set_huc6273(true);
  }
  void TearDown() override {
    MachineTest::TearDown();
    core_set_adpcm_mode(0, 1);
    core_set_cdrom_speed(2);
    core_set_seek_delay(1);
    core_set_huc6273(true);
    port1_device = 0;
  }

  // A disc of one bin file (sparse, so that a long disc costs nothing) with the given tracks;
  // the lead-out is the file's length in sectors.
  std::string write_disc(const std::string &stem, const std::vector<Track> &tracks,
                         int32_t leadout) {
    const std::string bin = dir + "/" + stem + ".bin";
    FILE *f = fopen(bin.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f) {
      // ftruncate gives the file its length without writing any data. The 315,726 sectors of the
      // Miraculum disc make a file of 742,587,552 bytes that takes up hardly any space. The factor
      // 2352 must agree with the sector size named in the cue sheet.
      EXPECT_EQ(ftruncate(fileno(f), off_t(leadout) * 2352), 0);
      fclose(f);
    }
    // The cue names the bin file without a directory, because both lie side by side.
    std::string cue = "FILE \"" + stem + ".bin\" BINARY\n";
    for (const Track &t : tracks) {
      char number[8];
      std::snprintf(number, sizeof number, "%02d", t.track);
      cue += std::string("  TRACK ") + number + (t.data ? " MODE1/2352\n" : " AUDIO\n") +
             "    INDEX 01 " + msf(t.lba) + "\n";
    }
    const std::string path = dir + "/" + stem + ".cue";
    disc_fixtures::write_text(path, cue);
    return path;
  }

  // Opens the disc set just long enough to look it up, and returns null when no game matches.
  // Callers read the entry after the set has been closed, so it must not point into the set.
  const GameTableEntry *match(const std::string &path) {
    DiscSet set{};
    EXPECT_TRUE(disclist_open(path.c_str(), &set)) << path;
    const GameTableEntry *entry = gametable_match(&set);
    disclist_close(&set);
    return entry;
  }
};

const std::vector<Track> SAME_GAME = {{1, false, 0}, {2, true, 3270}};
const std::vector<Track> MIRACULUM = {{1, false, 0}, {2, true, 4395}};

// None of these files exist, so every load fails, and the kind of a name is recognised by what the
// failed load leaves behind. A refused name leaves the machine running, a disc name closes it, and
// a HuEXE name powers it on and records the program's directory. One character before ".ex" is
// enough, but ".ex" alone is refused.
TEST_F(CoreTest, MediaIsRoutedByItsNameAndPrefix) {
  put("pcfx.rom", synthetic_bios(1));
  enum Kind { REFUSED, DISC, HUEXE };
  const struct {
    const char *name;
    Kind kind;
  } cases[] = {
      {"a.ex", HUEXE},         {"b.EX", HUEXE},          {"game.exe", HUEXE},
      {"game.EXE", HUEXE},     {"game.ex", HUEXE},       {"game.cue", DISC},
      {"game.CCD", DISC},      {"game.chd", DISC},       {"game.toc", DISC},
      {"game.m3u", DISC},      {"game.bin", DISC},       {"game.iso", DISC},
      {"game.IMG", DISC},      {"cdrom:", DISC},         {"cdrom:a.ex", DISC},
      {"abcd", REFUSED},       {"a.cu", REFUSED},        {"x.e", REFUSED},
      {".ex", REFUSED},        {"game.wav", REFUSED},    {"game.exe.txt", REFUSED},
      {"cue", REFUSED},
  };
  for (const auto &c : cases) {
    // A running machine is needed before each row, so that a RAM pointer still set means untouched
    // and a null one means closed.
    ASSERT_TRUE(system_boot_bios()) << c.name;
    const std::string path = c.kind == HUEXE || c.kind == DISC ? dir + "/" + c.name : c.name;
    // The prefix counts only at the very start of the name, so "cdrom:" names are passed without
    // the directory in front.
    const std::string name = std::strncmp(c.name, "cdrom:", 6) == 0 ? c.name : path;
    EXPECT_FALSE(system_load_media(name.c_str())) << c.name << ": no such file";
    switch (c.kind) {
      case REFUSED:  // nothing was touched: the machine runs on
        EXPECT_NE(bus_state.ram, nullptr) << c.name;
        EXPECT_TRUE(huexe_dir.empty()) << c.name;
        break;
      case DISC:  // the old machine was closed, the disc set did not open
        EXPECT_EQ(bus_state.ram, nullptr) << c.name;
        EXPECT_TRUE(huexe_dir.empty()) << c.name;
        EXPECT_EQ(running_disc_set, nullptr) << c.name;
        break;
      case HUEXE:  // powered on for the program, which could not be read
        EXPECT_EQ(huexe_dir, dir) << c.name;
        break;
    }
  }
  // From here on there is no machine, so the two loads below have to power one on by themselves.
  system_close();
  EXPECT_TRUE(system_load_media("")) << "an empty path boots the BIOS";
  EXPECT_TRUE(system_load_media(nullptr));
}

// Both slash and backslash count as separators, and the last of either kind ends the directory. A
// bare file name gives ".", and a file in the root keeps its "/". The loads fail, but the
// directory is recorded all the same.
TEST_F(CoreTest, HuexeDirectoryIsThePathUpToItsLastSeparator) {
  put("pcfx.rom", synthetic_bios(1));
  const struct {
    const char *path;
    const char *dir;
  } cases[] = {{"prog.exe", "."}, {"/prog.exe", "/"}, {"a/b\\prog.exe", "a/b"},
               {"a\\b/c\\prog.ex", "a\\b/c"}};
  for (const auto &c : cases) {
    EXPECT_FALSE(system_load_media(c.path));
    EXPECT_EQ(huexe_dir, c.dir) << c.path;
  }
}

// Out-of-range values are handled in different ways. The drive speed is clamped to the nearest end
// of 1 to 16, while an unknown BIOS mode falls back to 0. Of the patch bits only the low three are
// kept, and any seek delay other than 0 counts as on.
TEST_F(CoreTest, SettingsAreHeldToTheirRanges) {
  const struct {
    int32_t given, stored;
  } speeds[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {16, 16}, {17, 16}, {1000, 16}};
  for (const auto &c : speeds) {
    core_set_cdrom_speed(c.given);
    EXPECT_EQ(core_cdrom_speed(), c.stored) << c.given;
  }
  const struct {
    uint32_t given, stored;
  } modes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {0xFFFFFFFF, 0}};
  for (const auto &c : modes) {
    core_set_bios_mode(c.given);
    EXPECT_EQ(bios_mode, c.stored) << c.given;
  }
  core_set_bios_patches(0xFF);
  EXPECT_EQ(bios_patch_bits, 7u);
  core_set_seek_delay(5);
  EXPECT_TRUE(core_seek_delay_enabled());
  core_set_seek_delay(0);
  EXPECT_FALSE(core_seek_delay_enabled());
  // An ADPCM mode above 2 is Auto; with no game matched the codec is then the sound one.
  put("pcfx.rom", synthetic_bios(1));
  ASSERT_TRUE(system_boot_bios());
  // Mode 2 forces the codec quirk on, and the second argument switches click suppression. The call
  // with mode 5 then has to turn the quirk off again, which shows that it does not just keep the
  // last valid mode.
  core_set_adpcm_mode(2, 0);
  EXPECT_TRUE(sbox_get_buggy_codec());
  EXPECT_FALSE(sbox_get_click_suppression());
  core_set_adpcm_mode(5, 1);
  EXPECT_FALSE(sbox_get_buggy_codec());
  EXPECT_TRUE(sbox_get_click_suppression());
}

// Only the exact value 1 selects the other device. Power-on turns anything else into 0 and writes
// that back to port1_device, so the variable has to be set before the boot. Despite the number in
// its name, port1_device governs port_host_choice[0].
TEST_F(CoreTest, TheFirstPortsDeviceIsReadBackAsZeroOrOne) {
  put("pcfx.rom", synthetic_bios(1));
  const struct {
    uint8_t given, read_back, port0_choice;
  } cases[] = {{0, 0, 0}, {1, 1, 1}, {7, 0, 0}, {255, 0, 0}};
  for (const auto &c : cases) {
    port1_device = c.given;
    ASSERT_TRUE(system_boot_bios());
    EXPECT_EQ(port1_device, c.read_back) << int(c.given);
    EXPECT_EQ(port_host_choice[0], c.port0_choice) << int(c.given);
    EXPECT_EQ(port_host_choice[1], 0) << "the second port always takes the pad";
  }
}

// Power-on takes a copy of the setting, and core_huc6273_active reports that copy. The test
// changes the setting in both directions on a running machine and expects no effect until the next
// boot.
TEST_F(CoreTest, TheThreeDChipSettingTakesEffectAtTheNextPowerOn) {
  put("pcfx.rom", synthetic_bios(1));
  core_set_huc6273(false);
  ASSERT_TRUE(system_boot_bios());
  EXPECT_FALSE(core_huc6273_active());
  core_set_huc6273(true);
  EXPECT_FALSE(core_huc6273_active()) << "the running machine has no chip to expose";
  ASSERT_TRUE(system_boot_bios());
  EXPECT_TRUE(core_huc6273_active());
  core_set_huc6273(false);
  EXPECT_TRUE(core_huc6273_active());
}

// A match needs the same track numbers, types, start sectors and lead-out, with no track missing
// or added. The near misses change one of these at a time: moving the data track from 3270 to 3271
// is enough to lose the match. Both discs of a two-disc game lead to the same title.
TEST_F(CoreTest, DiscsAreMatchedByTheirTablesOfContents) {
  const struct {
    const char *name;
    std::vector<Track> tracks;
    int32_t leadout;
    const char *title;  // null: no match
  } cases[] = {
      {"same game", SAME_GAME, 3859, "Same Game FX"},
      {"same game, data track one sector later", {{1, false, 0}, {2, true, 3271}}, 3859, nullptr},
      {"same game, lead-out one sector longer", SAME_GAME, 3860, nullptr},
      {"same game, track 2 audio", {{1, false, 0}, {2, false, 3270}}, 3859, nullptr},
      {"same game, track 1 data", {{1, true, 0}, {2, true, 3270}}, 3859, nullptr},
      {"same game and a third track", {{1, false, 0}, {2, true, 3270}, {3, false, 3500}}, 3859,
       nullptr},
      {"miraculum", MIRACULUM, 315726, "Miraculum: The Last Revelation"},
      {"angelique special 2", {{1, false, 0}, {2, true, 4395}, {3, true, 4737}}, 313941,
       "Angelique Special 2"},
      {"angelique special 2 without its third track", {{1, false, 0}, {2, true, 4395}}, 313941,
       nullptr},
      {"nnyuu disc 2", {{1, true, 0}}, 9495, "Nnyuu"},
      {"same game's tracks numbered from 2", {{2, false, 0}, {3, true, 3270}}, 3859, nullptr},
      {"nnyuu disc 2, lead-out one short", {{1, true, 0}}, 9494, nullptr},
      {"nnyuu disc 1",
       {{1, false, 0}, {2, true, 4395}, {3, false, 13517}, {4, false, 25819}, {5, false, 32862},
        {6, false, 42340}, {7, false, 51288}, {8, false, 63538}, {9, false, 72521},
        {10, false, 83392}},
       91836, "Nnyuu"},
  };
  int n = 0;
  for (const auto &c : cases) {
    // Numbered file names keep each row's bin and cue from overwriting those of the row before.
    const GameTableEntry *entry = match(write_disc("d" + std::to_string(n++), c.tracks, c.leadout));
    if (c.title) {
      // ASSERT stops the test here, because the next line reads through the pointer.
      ASSERT_NE(entry, nullptr) << c.name;
      EXPECT_STREQ(entry->title, c.title) << c.name;
    } else {
      EXPECT_EQ(entry, nullptr) << c.name << " matched " << (entry ? entry->title : "");
    }
  }
}

// The totals pin down the contents of the table, so adding a game or changing its flags or disc
// count may mean updating them here.
TEST_F(CoreTest, TheGameTableHoldsItsEntriesWithTheirFlagsAndDiscCounts) {
  int two_disc = 0, prefer_pcfxga = 0, flag_one = 0;
  for (const GameTableEntry &entry : GAME_TABLE) {
    EXPECT_TRUE(entry.disc_count == 1 || entry.disc_count == 2) << entry.title;
    two_disc += entry.disc_count == 2;
    // The comparison turns the masked flag into 0 or 1 before it is added; the bare mask result
    // would add the flag's own value.
    prefer_pcfxga += (entry.flags & GAME_FLAG_PREFER_PCFXGA) != 0;
    flag_one += (entry.flags & 1) != 0;
  }
  EXPECT_EQ(two_disc, 10);
  EXPECT_EQ(prefer_pcfxga, 2);
  EXPECT_EQ(flag_one, 3);
}

// Both BIOS files are present, so bios_last_path shows which one Auto picked. The second disc is
// not in the table: its load has to clear the flags of the first game and go back to pcfx.rom.
TEST_F(CoreTest, AMatchedGamePreferringThePcfxgaBiosGetsItInAutoMode) {
  put("pcfx.rom", synthetic_bios(1));
  put("pcfxga.rom", synthetic_bios(2));
  core_set_bios_mode(BIOS_MODE_AUTO);
  const std::string same_game = write_disc("same", SAME_GAME, 3859);
  const std::string other = write_disc("other", {{1, true, 0}}, 100);
  ASSERT_TRUE(system_load_media(same_game.c_str()));
  EXPECT_EQ(game_flags, GAME_FLAG_PREFER_PCFXGA);
  EXPECT_EQ(bios_last_path, dir + "/pcfxga.rom");
  EXPECT_EQ(core_disc_count(), 1u);
  ASSERT_TRUE(system_load_media(other.c_str()));
  EXPECT_EQ(game_flags, 0u);
  EXPECT_EQ(bios_last_path, dir + "/pcfx.rom");
}

// In mode 0 the quirk follows the running game, while mode 1 turns it off whatever the game is.
// Going back to 0 looks at the game again, so the match has to be remembered for as long as the
// game runs.
TEST_F(CoreTest, MiraculumTurnsTheCodecQuirkOnInAutoModeOnlyUntilTheNextBoot) {
  put("pcfx.rom", synthetic_bios(1));
  const std::string miraculum = write_disc("mir", MIRACULUM, 315726);
  ASSERT_TRUE(system_load_media(miraculum.c_str()));
  EXPECT_TRUE(sbox_get_buggy_codec()) << "Auto";
  core_set_adpcm_mode(1, 1);
  EXPECT_FALSE(sbox_get_buggy_codec()) << "Off";
  core_set_adpcm_mode(0, 1);
  EXPECT_TRUE(sbox_get_buggy_codec()) << "Auto again";
  ASSERT_TRUE(system_boot_bios());
  EXPECT_FALSE(sbox_get_buggy_codec()) << "a BIOS boot runs no game";
  // Choosing Auto once more must not bring back the quirk of the game that ran before the boot.
  core_set_adpcm_mode(0, 1);
  EXPECT_FALSE(sbox_get_buggy_codec());
}

// Covers a load that fails while the disc set is being opened and one that fails later, at
// power-on. Either way the set that was running is gone and no half-opened one may stay behind.
TEST_F(CoreTest, AFailedDiscLoadLeavesNoDiscSet) {
  put("pcfx.rom", synthetic_bios(1));
  const std::string one = write_disc("one", {{1, true, 0}}, 50);
  // The first entry is a good disc, but one missing entry fails the whole list.
  disc_fixtures::write_text(dir + "/bad.m3u", "one.cue\nmissing.cue\n");
  ASSERT_TRUE(system_load_media(one.c_str()));
  ASSERT_EQ(core_disc_count(), 1u);
  EXPECT_FALSE(system_load_media((dir + "/bad.m3u").c_str()));
  EXPECT_EQ(running_disc_set, nullptr);
  EXPECT_EQ(core_disc_count(), 0u);
  EXPECT_EQ(CD_SelectedDisc, -1);
  system_close();  // nothing is closed twice
  // No BIOS at all: the set opened, the power-on failed, and the set is closed again.
  ASSERT_EQ(unlink((dir + "/pcfx.rom").c_str()), 0);
  // The disc file is still good; only the BIOS is missing, so this gets as far as the power-on.
  EXPECT_FALSE(system_load_media(one.c_str()));
  EXPECT_EQ(running_disc_set, nullptr);
  EXPECT_EQ(core_disc_count(), 0u);
}

// Discs are numbered from 0, so in a set of two the index 2 is already out of range. Selecting or
// swapping works on the running machine, without another load.
TEST_F(CoreTest, DiscsOfTheRunningSetAreSelectedAndTheSetSwapped) {
  put("pcfx.rom", synthetic_bios(1));
  write_disc("one", {{1, true, 0}}, 50);
  write_disc("two", {{1, true, 0}}, 60);
  const std::string three = write_disc("three", {{1, true, 0}}, 70);
  disc_fixtures::write_text(dir + "/pair.m3u", "one.cue\ntwo.cue\n");
  ASSERT_TRUE(system_load_media((dir + "/pair.m3u").c_str()));
  EXPECT_EQ(core_disc_count(), 2u);
  EXPECT_EQ(CD_SelectedDisc, 0);
  EXPECT_TRUE(disclist_select(1));
  EXPECT_EQ(CD_SelectedDisc, 1);
  // The tray has to be closed again by the time the selection returns.
  EXPECT_FALSE(CD_TrayOpen);
  EXPECT_FALSE(disclist_select(2));
  EXPECT_EQ(CD_SelectedDisc, 1) << "a failed selection changes nothing";
  EXPECT_FALSE(disclist_swap((dir + "/missing.cue").c_str()));
  EXPECT_EQ(core_disc_count(), 2u) << "a failed swap changes nothing";
  // A swap replaces the whole set: the count drops from 2 to 1, and the selection goes from disc 1
  // back to disc 0.
  EXPECT_TRUE(disclist_swap(three.c_str()));
  EXPECT_EQ(core_disc_count(), 1u);
  EXPECT_EQ(CD_SelectedDisc, 0);
}

// The file is replaced while the machine runs, and the image in bus_state.bios is then compared
// byte for byte. The seeds 1 and 9 make the two images differ everywhere, so an image that was
// reloaded only in part would fail.
TEST_F(CoreTest, SoftResetReloadsTheBiosFileFromDisc) {
  const Bytes first = synthetic_bios(1), second = synthetic_bios(9);
  power_on_with(first);
  put("pcfx.rom", second);
  system_soft_reset();
  EXPECT_EQ(std::memcmp(bus_state.bios, second.data(), BIOS_IMAGE_SIZE), 0);
  // 1000 bytes is not BIOS_IMAGE_SIZE, so the second image has to stay in memory unchanged.
  put("pcfx.rom", Bytes(1000, 0));
  system_soft_reset();
  EXPECT_EQ(std::memcmp(bus_state.bios, second.data(), BIOS_IMAGE_SIZE), 0)
      << "a file of another size leaves the image as it was";
}

// The file holds the internal memory followed by the external one, 0x8000 bytes each. A shorter
// file replaces only as many bytes as it has: 0x8010 bytes fill the internal memory and the first
// 16 bytes of the external one. Of a longer file, everything after 0x10000 is ignored.
TEST_F(CoreTest, BackupMemoryFilesOfEverySize) {
  power_on_with(synthetic_bios(1));
  auto pattern = [](size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + seed);
    return b;
  };
  // Takes a copy of both memories joined in file order, so one comparison covers them both.
  auto memories = [] {
    Bytes b(bus_state.BackupRAM, bus_state.BackupRAM + BUS_BACKUP_SIZE);
    b.insert(b.end(), bus_state.ExBackupRAM, bus_state.ExBackupRAM + BUS_BACKUP_SIZE);
    return b;
  };
  const Bytes before = memories();
  const struct {
    const char *name;
    size_t size;
  } cases[] = {{"short", 100}, {"one memory and a bit", 0x8010}, {"exact", 0x10000},
               {"long", 0x11170}};
  for (const auto &c : cases) {
    // Every row starts from the same contents, so the bytes that a short file does not reach have
    // known values.
    std::memcpy(bus_state.BackupRAM, before.data(), BUS_BACKUP_SIZE);
    std::memcpy(bus_state.ExBackupRAM, before.data() + BUS_BACKUP_SIZE, BUS_BACKUP_SIZE);
    // The low byte of the size serves as the seed. It differs in all four rows, so the data of one
    // row cannot pass for that of another.
    const Bytes file = pattern(c.size, uint8_t(c.size));
    // The last argument picks the direction: true loads from the file and false saves to it.
    ASSERT_TRUE(core_backup_ram_file(put("game.srm", file).c_str(), true)) << c.name;
    Bytes expected = before;
    // The smaller size is the limit, so the copy neither reads past a short file nor writes past
    // the two memories.
    std::memcpy(expected.data(), file.data(), std::min(file.size(), expected.size()));
    EXPECT_EQ(memories(), expected) << c.name;
  }
  // At this point the memories hold the first 0x10000 bytes of the longest file. The failed loads
  // must leave them alone, and the save must write them out again.
  const Bytes loaded = memories();
  EXPECT_FALSE(core_backup_ram_file((dir + "/missing.srm").c_str(), true));
  EXPECT_FALSE(core_backup_ram_file(dir.c_str(), true)) << "a directory";
  EXPECT_EQ(memories(), loaded) << "a file that does not open changes nothing";

  const std::string saved = dir + "/saved.srm";
  ASSERT_TRUE(core_backup_ram_file(saved.c_str(), false));
  EXPECT_EQ(read_file(saved), loaded) << "exactly the two memories, 65,536 bytes";
  // A name so long that the temporary file beside it cannot be made: the save fails and the
  // file keeps its old contents.
  const std::string longest = dir + "/" + std::string(250, 'k');
  put(std::string(250, 'k'), Bytes(10, 0xAA));
  EXPECT_FALSE(core_backup_ram_file(longest.c_str(), false));
  EXPECT_EQ(read_file(longest), Bytes(10, 0xAA));
  EXPECT_FALSE(core_backup_ram_file((dir + "/no/such/dir.srm").c_str(), false));
}

// A HuEXE program with four bytes at 0x9000 and its entry (an odd address) named main.
Bytes huexe_program() {
  // Both tests below use this program. Its four bytes differ from each other and from zero, so a
  // wrong order or an empty RAM would be noticed.
  HuexeImageBuilder b;
  b.sections.push_back({Bytes{0x11, 0x22, 0x33, 0x44}, 0x9000, 0});
  b.symbols = {{"main", 0x9001}};
  return b.build();
}

// With this BIOS there is nothing to wait for: when the load returns, the section is already in
// RAM and the program counter is set. The odd symbol address 0x9001 has its lowest bit cleared, so
// execution starts at 0x9000.
TEST_F(CoreTest, AHuexeProgramStartsAtOnceOnAPcfxBios) {
  put("pcfx.rom", synthetic_bios(1));
  const std::string program = put("prog.exe", huexe_program());
  ASSERT_TRUE(system_load_media(program.c_str()));
  EXPECT_EQ(v810_get_pc(), 0x9000u) << "entry & ~1";
  EXPECT_EQ(v810_get_pr(3), 0xE00u);
  EXPECT_EQ(std::memcmp(bus_state.ram + 0x9000, "\x11\x22\x33\x44", 4), 0);
  EXPECT_EQ(huexe_dir, dir);
  // A program gets this flag without any match in the game table. Only pcfx.rom is present here,
  // and the load still succeeds with it.
  EXPECT_EQ(game_flags, GAME_FLAG_PREFER_PCFXGA);
  EXPECT_EQ(running_disc_set, nullptr);
  EXPECT_FALSE(pending_huexe.pending);
}

// The program must not start until the BIOS has come up, so the load only records it as pending.
// RAM at 0x9000 still reads 0 and not the section's 0x11.
TEST_F(CoreTest, AHuexeProgramWaitsForAPcfxgaBiosToComeUp) {
  const Bytes ga = synthetic_bios(5);
  // Room for the 32 hex digits of an MD5 sum and the closing null.
  char hex[33];
  bios_identify(ga.data(), hex);
  const std::string ga_hex = hex;
  const char *saved = bios_known_md5[BIOS_PCFXGA];
  // The synthetic image has no known sum of its own, so its sum is entered as that of the PC-FXGA
  // BIOS and bios_type comes out accordingly. The table holds a bare pointer, so ga_hex has to
  // live for as long as the entry is in use.
  bios_known_md5[BIOS_PCFXGA] = ga_hex.c_str();
  put("pcfx.rom", synthetic_bios(1));
  put("pcfxga.rom", ga);
  core_set_bios_mode(BIOS_MODE_AUTO);
  const std::string program = put("prog.exe", huexe_program());
  ASSERT_TRUE(system_load_media(program.c_str()));
  EXPECT_EQ(bios_type, BIOS_PCFXGA);
  EXPECT_EQ(bus_state.ram[0x9000], 0) << "RAM is cleared at the load";
  EXPECT_TRUE(pending_huexe.pending);
  // Nothing runs between the load and this check, so the countdown still has its starting value.
  EXPECT_EQ(pending_huexe.countdown, 120);
  // Loading a disc cancels the start that is still pending.
  const std::string one = write_disc("one", {{1, true, 0}}, 50);
  // The new load has to drop both the pending start and the program's directory, or the old
  // program would start on top of the disc.
  ASSERT_TRUE(system_load_media(one.c_str()));
  EXPECT_FALSE(pending_huexe.pending);
  EXPECT_TRUE(huexe_dir.empty());
  bios_known_md5[BIOS_PCFXGA] = saved;
}

}  // namespace
