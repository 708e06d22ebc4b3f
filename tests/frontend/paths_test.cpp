// Data directories and the BIOS search over scratch directories, and the BIOS-missing text.
#include "frontend/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/texts.h"
#include "tests/frontend/scratch_dir.h"

namespace {

// Tests path building and the BIOS search on real files in scratch directories. Tests place
// empty-looking BIOS files beside the program or in the shared directory, call paths_init, and
// read the outcome from the global app_paths. paths_check_bios_for_media may then move the base
// directory to suit the system mode and the media. Only names matter to these searches, so a
// one-byte file stands for a BIOS.
class PathsTest : public ::testing::Test {
 protected:
  // Must stay the first member: exe and shared are initialised from it, and members are built in
  // the order they are declared.
  ScratchDir dir;
  std::string exe = dir.make_dir("exe");
  std::string shared = dir.sub("data/torvane");
};

TEST_F(PathsTest, JoinAndFileName) {
  std::string out;
  EXPECT_TRUE(paths_join("", "a", out));
  EXPECT_EQ(out, "./a");
  EXPECT_TRUE(paths_join("/x/", "a", out));
  EXPECT_EQ(out, "/x/a");
  EXPECT_TRUE(paths_join("/x", "a", out));
  EXPECT_EQ(out, "/x/a");
  // The separator and the name push this past the limit. The join fails and empties out, so the
  // earlier /x/a cannot be taken for the result.
  EXPECT_FALSE(paths_join(std::string(PATHS_MAX_LENGTH, 'd'), "a", out));
  EXPECT_EQ(out, "");
  EXPECT_EQ(paths_file_name("/a/b\\Title.cue"), "Title.cue");
  EXPECT_EQ(paths_file_name("Title.cue"), "Title.cue");
}

TEST_F(PathsTest, ProcessDirectoryAndSharedDirectory) {
  std::string exe_dir = paths_exe_dir_of_process();
  EXPECT_TRUE(file_exists(exe_dir));
  EXPECT_NE(exe_dir.back(), '/');
  setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(paths_default_shared_dir(), "/xdg/torvane");
  // With XDG_DATA_HOME gone, the shared directory falls back to .local/share under HOME.
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(paths_default_shared_dir(), "/home/someone/.local/share/torvane");
}

TEST_F(PathsTest, StartUpChoiceCreatesTheDataDirectories) {
  // A PC-FXGA BIOS beside the program is enough in mode 2 to make that directory the base, where
  // the conf, sstates and sram directories are then created.
  write_text_file(exe + "/pcfxga.bin", "x");
  paths_init(exe, shared, 2);
  EXPECT_TRUE(file_exists(shared));
  EXPECT_EQ(app_paths.base_dir, exe);
  EXPECT_EQ(app_paths.settings_path, exe + "/conf/torvane_win32.ini");
  EXPECT_TRUE(file_exists(exe + "/conf"));
  EXPECT_TRUE(file_exists(exe + "/sstates"));
  EXPECT_TRUE(file_exists(exe + "/sram"));
}

TEST_F(PathsTest, ADirectoryWithABiosNameIsNoBios) {
  dir.make_dir("exe/pcfx.rom");
  EXPECT_FALSE(paths_dir_has_pcfx_bios(exe));
  // File names match without regard to case, and only a regular file counts: the directory
  // pcfx.rom above did not.
  write_text_file(exe + "/PCFXV101.BIN", "x");
  EXPECT_TRUE(paths_dir_has_pcfx_bios(exe));
  EXPECT_FALSE(paths_dir_has_pcfxga_bios(exe));
}

struct SearchCase {
  const char *name;
  uint32_t mode;
  const char *media;
  bool in_exe_pcfx, in_exe_fxga, in_shared_pcfx, in_shared_fxga;
  int expected;  // 0 exe, 1 shared, -1 not found
};

// Mode 0 accepts only a PC-FX BIOS and mode 1 only a PC-FXGA one. Mode 2 accepts both: for a disc
// the program's directory wins with either BIOS, but for a HuEXE a PC-FXGA BIOS in either
// directory comes before any PC-FX one.
const SearchCase SEARCH_CASES[] = {
    {"auto disc prefers exe", 2, "game.cue", false, true, true, false, 0},
    {"auto huexe prefers fxga in exe", 2, "prog.EX", false, true, true, false, 0},
    {"auto huexe fxga in shared before pcfx in exe", 2, "prog.exe", true, false, false, true, 1},
    {"auto huexe falls back to pcfx", 2, "prog.exe", false, false, true, false, 1},
    {"pcfx disc skips fxga in exe", 0, "game.cue", false, true, true, false, 1},
    {"pcfx huexe only pcfx", 0, "prog.ex", false, true, false, true, -1},
    {"fxga boot", 1, "", true, false, false, true, 1},
    {"fxga missing", 1, "", true, false, true, false, -1},
    {"auto bios boot either", 2, "", false, false, false, true, 1},
    {"nothing anywhere", 2, "", false, false, false, false, -1},
};

TEST_F(PathsTest, CheckBeforeABootOrLoadByModeAndMedia) {
  for (const SearchCase &c : SEARCH_CASES) {
    SCOPED_TRACE(c.name);
    // A new directory for each case keeps the BIOS files of one case out of the next search.
    ScratchDir case_dir;
    std::string e = case_dir.make_dir("exe"), s = case_dir.make_dir("shared");
    if (c.in_exe_pcfx) write_text_file(e + "/pcfxbios.bin", "x");
    if (c.in_exe_fxga) write_text_file(e + "/pcfxga.rom", "x");
    if (c.in_shared_pcfx) write_text_file(s + "/pcfx.rom", "x");
    if (c.in_shared_fxga) write_text_file(s + "/PCFXGA.BIN", "x");
    paths_init(e, s, 2);
    // Saved after paths_init has made its own choice, so a failed check can be shown to leave that
    // choice alone.
    std::string before = app_paths.base_dir;
    std::string message;
    bool ok = paths_check_bios_for_media(c.mode, c.media, &message);
    EXPECT_EQ(ok, c.expected >= 0);
    if (c.expected < 0) {
      EXPECT_EQ(app_paths.base_dir, before);
      EXPECT_EQ(message, paths_bios_missing_message(c.mode));
    } else {
      const std::string &want = c.expected == 0 ? e : s;
      EXPECT_EQ(app_paths.base_dir, want);
      EXPECT_EQ(app_paths.sram_dir, want + "/sram");
      EXPECT_TRUE(file_exists(want + "/sstates"));
    }
  }
}

TEST_F(PathsTest, BiosMissingMessageNamesTheModelAndBothDirectories) {
  // An empty shared directory makes the message print the unknown-directory text in its place.
  paths_init(exe, "", 0);
  std::string text = paths_bios_missing_message(0);
  // Searching backwards from position 0 can match only at the start, so this checks the beginning
  // of the message.
  EXPECT_EQ(text.rfind("No suitable BIOS was found.\n\nNeeded for the current system mode: PC-FX BIOS: "
                       "pcfx.rom, pcfxbios.bin, pcfxv101.bin, or pcfx_bios.bin\n\n",
                       0),
            0u);
  EXPECT_NE(text.find("next to torvane:\n" + exe + "\n"), std::string::npos);
  EXPECT_NE(text.find(std::string(":\n") + TEXT_SHARED_DIR_UNKNOWN + "\n"), std::string::npos);
  EXPECT_NE(paths_bios_missing_message(1).find(TEXT_BIOS_NEEDED_PCFXGA), std::string::npos);
  EXPECT_NE(paths_bios_missing_message(2).find(TEXT_BIOS_NEEDED_AUTO), std::string::npos);
}

TEST_F(PathsTest, HuexeNames) {
  EXPECT_TRUE(paths_is_huexe_name("/a.b/PROG.EXE"));
  EXPECT_TRUE(paths_is_huexe_name("x.Ex"));
  // Only the extension of the last path component counts, not one on a directory.
  EXPECT_FALSE(paths_is_huexe_name("dir.ex/game.cue"));
  EXPECT_FALSE(paths_is_huexe_name("game.exe.cue"));
  EXPECT_FALSE(paths_is_huexe_name("noext"));
}

}  // namespace
