// The settings file: defaults, the Version check, both migrations, clamping, the speed snap, key
// maps, when it is rewritten, and a failed write.
#include "frontend/settings.h"

#include <gtest/gtest.h>

#include "frontend/atomic_file.h"
#include "frontend/keymap.h"
#include "frontend/paths.h"
#include "frontend/profile.h"
#include "tests/frontend/scratch_dir.h"

namespace {

// Runs the settings code against real files in a scratch directory. A test usually writes an ini
// text, loads it, and then checks app_settings, the bytes on disk, or single keys read back
// through the profile parser. The settings live in globals that outlast a test, so each test loads
// before it checks or changes them. Loading may itself rewrite the file, and several tests depend
// on telling that apart from a later settings_save.
class SettingsTest : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in the order declared, and exe_dir and ini
  // are built from it.
  ScratchDir dir;
  std::string exe_dir = dir.make_dir("exe");
  std::string ini = exe_dir + "/conf/torvane_win32.ini";

  // Loads with the file holding text (no file at all for null).
  void load(const char *text) {
    // The conf directory is made only when there is text to put in it, so a null load starts with
    // no directory for the file either.
    if (text) {
      dir.make_dir("exe/conf");
      write_text_file(ini, text);
    }
    settings_load(exe_dir, "");
  }
  // Parses the file again on each call, so it shows what is on disk and not what the settings hold
  // in memory. The marker separates an absent key from an empty value.
  std::string value(const char *section, const char *key) {
    Profile p;
    profile_read_file(p, ini);
    std::string v;
    return profile_get(p, section, key, v) ? v : "<missing>";
  }
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndIsNotCreated) {
  load(nullptr);
  EXPECT_FALSE(file_exists(ini));
  EXPECT_TRUE(file_exists(exe_dir + "/sstates"));
  EXPECT_TRUE(file_exists(exe_dir + "/sram"));
  const AppSettings &s = app_settings;
  EXPECT_EQ(s.system_mode, 2u);
  EXPECT_TRUE(s.huc6273_enabled);
  EXPECT_EQ(s.cdrom_speed, 2);
  EXPECT_EQ(s.open_game_key, 121u);
  EXPECT_EQ(s.scaling.scale, 2);
  EXPECT_EQ(s.scaling.mode, SCALE_MODE_ASPECT);
  // A missing file gives 1 here, while a file with an invalid version gives 0, as a later test
  // expects.
  EXPECT_EQ(s.fullscreen_mode, 1);
  EXPECT_TRUE(hostinput_gamepad_enabled());
  EXPECT_EQ(hostinput_keymap_get(0, 11), 161u);
  // Nothing has made exe/conf yet, so this save also has to cope with the missing directory.
  ASSERT_TRUE(settings_save());
  EXPECT_EQ(value("Config", "Version"), "9");
  EXPECT_EQ(value("Config", "Arch"), "x86-old");
  EXPECT_EQ(value("Keys", "P2_13"), "98");
}

struct ReadCase {
  const char *name;
  const char *file;
  const char *section, *key;
  const char *expected_after_save;  // the key as written by the next save
  bool rewritten;                   // the load rewrote the file
};

// Hex and octal numbers are read, but trailing letters spoil a number: 3x gives the default scale
// 2, not 3. Numbers out of range go to the nearest limit, so slot 12 becomes 9 and -4 becomes 0,
// and CD speed 3 snaps to 2. These corrections rewrite the file during the load. Migrated legacy
// keys and empty values do not; their results reach the file with the next save.
const ReadCase READ_CASES[] = {
    {"hex scale", "[Config]\nVersion=9\n[Video]\nScale=0x3\n", "Video", "Scale", "3", false},
    {"scale with tab", "[Config]\nVersion=9\n[Video]\nScale=3\t\n", "Video", "Scale", "3", false},
    {"scale 3x", "[Config]\nVersion=9\n[Video]\nScale=3x\n", "Video", "Scale", "2", true},
    {"slot 12", "[Config]\nVersion=9\n[State]\nSlot=12\n", "State", "Slot", "9", true},
    {"negative slot", "[Config]\nVersion=9\n[State]\nSlot=-4\n", "State", "Slot", "0", true},
    {"huge number", "[Config]\nVersion=9\n[State]\nSlot=99999999999999999999\n", "State", "Slot", "9", true},
    {"speed 3", "[Config]\nVersion=9\n[CDROM]\nSpeed=3\n", "CDROM", "Speed", "2", true},
    {"speed 16", "[Config]\nVersion=9\n[CDROM]\nSpeed=16\n", "CDROM", "Speed", "16", false},
    {"octal patches", "[Config]\nVersion=9\n[System]\nBIOSPatches=07\n", "System", "BIOSPatches", "7", false},
    {"empty key takes default", "[Config]\nVersion=9\n[System]\nMode=\n", "System", "Mode", "2", false},
    {"mode lower case", "[config]\nversion=9\n[system]\nmode=1\n", "System", "Mode", "1", false},
    {"legacy xinput", "[Config]\nVersion=9\n[Input]\nXInputEnabled=0\n", "Input", "GamepadEnabled", "0", false},
    {"stretch migration", "[Config]\nVersion=9\n[Video]\nStretch=1\nKeepAspect=0\n", "Video", "ScaleMode", "1", false},
    {"integer migration", "[Config]\nVersion=9\n[Video]\nStretch=1\nIntegerScale=1\n", "Video", "ScaleMode", "3", false},
    {"keep aspect migration", "[Config]\nVersion=9\n[Video]\nStretch=1\n", "Video", "ScaleMode", "2", false},
    {"codec legacy on", "[Config]\nVersion=9\n[Audio]\nADPCMEmulateBuggyCodec=1\n", "Audio", "ADPCMBuggyCodecMode", "2", false},
    {"codec legacy off", "[Config]\nVersion=9\n[Audio]\nADPCMEmulateBuggyCodec=0\n", "Audio", "ADPCMBuggyCodecMode", "1", false},
    {"codec neither", "[Config]\nVersion=9\n", "Audio", "ADPCMBuggyCodecMode", "0", false},
    {"codec new key wins", "[Config]\nVersion=9\n[Audio]\nADPCMBuggyCodecMode=0\nADPCMEmulateBuggyCodec=1\n", "Audio", "ADPCMBuggyCodecMode", "0", false},
    {"key code kept", "[Config]\nVersion=9\n[Keys]\nP1_04=300\n", "Keys", "P1_04", "300", false},
    {"key code clamped", "[Config]\nVersion=9\n[Keys]\nP1_04=70000\n", "Keys", "P1_04", "65535", true},
    {"key code garbage keeps default", "[Config]\nVersion=9\n[Keys]\nP2_00=I\n", "Keys", "P2_00", "73", true},
    {"no version rewritten", "[System]\nMode=0\n", "Config", "Version", "9", true},
    {"crlf file", "[Config]\r\nVersion=9\r\n[System]\r\nMode=1\r\n", "System", "Mode", "1", false},
};

TEST_F(SettingsTest, ReadingEachKeyAndWhetherTheFileIsRewritten) {
  for (const ReadCase &c : READ_CASES) {
    SCOPED_TRACE(c.name);
    load(c.file);
    // Compared before the save below, which writes the file in any case and would hide whether the
    // load had done so.
    bool rewritten = read_text_file(ini) != c.file;
    EXPECT_EQ(rewritten, c.rewritten);
    // Saving writes the value in effect, so the check below also covers rows whose file the load
    // left alone.
    ASSERT_TRUE(settings_save());
    EXPECT_EQ(value(c.section, c.key), c.expected_after_save);
  }
}

TEST_F(SettingsTest, InvalidVersionIsKeptBesideTheFileAndDefaultsAreWritten) {
  const char *versions[] = {"10", "0", "-1", "nine", "9x"};
  for (const char *version : versions) {
    SCOPED_TRACE(version);
    // Mode=0 differs from the default 2, which shows whether the key was read; the [Mine] section
    // stands for content the program does not know.
    std::string text = std::string("[Config]\nVersion=") + version + "\n[System]\nMode=0\n[Mine]\nKeep=1\n";
    load(text.c_str());
    // The copy must hold the original text byte for byte. Each round expects its own text here, so
    // a later copy replaces the earlier one.
    EXPECT_EQ(read_text_file(ini + ".invalid"), text);
    EXPECT_EQ(app_settings.system_mode, 2u);
    EXPECT_EQ(app_settings.fullscreen_mode, 0);  // the keys were not read
    EXPECT_EQ(value("Config", "Version"), "9");
    EXPECT_EQ(value("System", "Mode"), "2");
    // Writing the defaults replaces the known keys only; the unknown section stays in the main
    // file as well as in the copy.
    EXPECT_EQ(value("Mine", "Keep"), "1");
  }
}

TEST_F(SettingsTest, SaveKeepsUnknownContentAndLegacyKeysAndWritesTheScaleModeFlags) {
  load("[Config]\nVersion=3\n; mine\n[Input]\nXInputEnabled=1\n[Extra]\nThing=abc\n");
  // The three older flags are derived from the mode when saving: integer mode gives IntegerScale=1
  // and sets Stretch and KeepAspect to 0.
  app_settings.scaling = layout_scaling(4, SCALE_MODE_INTEGER, true);
  app_settings.fullscreen = true;
  ASSERT_TRUE(settings_save());
  std::string text = read_text_file(ini);
  EXPECT_NE(text.find("; mine"), std::string::npos);
  EXPECT_EQ(value("Input", "XInputEnabled"), "1");
  EXPECT_EQ(value("Extra", "Thing"), "abc");
  EXPECT_EQ(value("Config", "Version"), "9");
  EXPECT_EQ(value("Video", "IntegerScale"), "1");
  EXPECT_EQ(value("Video", "Stretch"), "0");
  EXPECT_EQ(value("Video", "KeepAspect"), "0");
  EXPECT_EQ(value("Video", "Smooth"), "1");
  EXPECT_EQ(value("Video", "Fullscreen"), "1");
  EXPECT_EQ(value("Video", "FullscreenMode"), "1");
  // Keys in the order of the table, within their sections.
  EXPECT_LT(text.find("Mode="), text.find("HuC6273="));
  EXPECT_LT(text.find("Scale="), text.find("ScaleMode="));
  EXPECT_LT(text.find("P1_13="), text.find("P2_00="));
}

TEST_F(SettingsTest, AFailedWriteLeavesTheOldFileAndIsReported) {
  load("[Config]\nVersion=9\n[State]\nSlot=4\n");
  // Taken after the load and not from the literal, so the comparison covers only what the failed
  // save does.
  std::string before = read_text_file(ini);
  // A directory in the way of the temporary file makes the write fail, even for root.
  std::filesystem::create_directories(atomic_file_temp_path(ini));
  // Differs from the 4 in the file, so a write that got through would change the text.
  app_settings.save_slot = 7;
  testing::internal::CaptureStderr();
  bool saved = settings_save();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(saved);
  EXPECT_NE(err.find("not saved"), std::string::npos);
  EXPECT_EQ(read_text_file(ini), before);
}

TEST_F(SettingsTest, ASettingsPathThatIsADirectoryIsReported) {
  dir.make_dir("exe/conf/torvane_win32.ini");
  testing::internal::CaptureStderr();
  // Capturing starts before the load and ends after the save, so the message may come from either
  // call.
  settings_load(exe_dir, "");
  bool saved = settings_save();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(saved);
  EXPECT_NE(err.find("is a directory"), std::string::npos);
}

TEST_F(SettingsTest, ReadIntParsesInSixtyFourBitsBeforeClamping) {
  // 4294967298 is 2^32 + 2. Cut to 32 bits it would be 2, which lies within 0 to 100 and would
  // pass unclamped; read in full it is clamped to 100.
  load("[Config]\nVersion=9\n[T]\nbig=4294967298\nneg=-4294967296\n");
  // Loading may have set the flag already, so it is cleared to show that the clamped read sets it.
  settings_dirty = false;
  EXPECT_EQ(settings_read_int("T", "big", 5, 0, 100), 100);
  EXPECT_TRUE(settings_dirty);
  EXPECT_EQ(settings_read_int("T", "neg", 5, 0, 100), 0);
  // Cleared again because the reads above set it; taking the default for a missing key must leave
  // it clear.
  settings_dirty = false;
  EXPECT_EQ(settings_read_int("t", "MISSING", 5, 0, 100), 5);
  EXPECT_FALSE(settings_dirty);
}

}  // namespace
