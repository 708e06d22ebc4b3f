// The command line: both option tables, prefixes, case, consumed arguments and the media path rules.
#include "frontend/cmdline.h"

#include <gtest/gtest.h>

namespace {

// Feeds argument lists to the parser and compares the resulting start options with a table, one
// row per spelling or rule. Each row is parsed on its own, so no state passes between rows.
// Separate tests cover the audio and video overrides, which the table has no columns for, and the
// two helpers that match an option's name and extract its value.
struct CommandLineCase {
  const char *name;
  // Holds no program name: a first element such as "game.cue" is already the media.
  std::vector<std::string> arguments;
  // Expected start options, written as the fields that matter.
  bool fullscreen_given, fullscreen, launchbox, boot_bios;
  // 0 comes from --pcfx, 1 from --pcfxga or --fxga, 2 from --auto.
  int mode;  // -1: no override
  int gamepad;  // -1: no override
  bool help;
  // 0 comes from "real" or --exclusive-fullscreen, 1 from "desktop" or --borderless-fullscreen; an
  // unknown word leaves it unset.
  int fullscreen_mode;  // -1: no override
  // Empty when no media was named; a physical drive is written as "cdrom:" plus the device, which
  // may be missing.
  const char *media;
};

// Rows are positional, so a new field must be added to each in declaration order. The two options
// that take a following argument differ: --load swallows even "--fs" as its path, while
// --physical-cd leaves "--bios" to be parsed as an option, yet accepts "/dev/sr0" despite the
// leading slash. A plain argument never replaces earlier media, but --load=b.cue does replace
// a.cue. A final --load with nothing after it becomes the media itself only if none was named
// before.
const CommandLineCase CASES[] = {
    {"nothing", {}, false, false, false, false, -1, -1, false, -1, ""},
    {"plain image", {"game.cue"}, false, false, false, false, -1, -1, false, -1, "game.cue"},
    {"fullscreen and fs", {"--fullscreen"}, true, true, false, false, -1, -1, false, -1, ""},
    {"short fs", {"-fs"}, true, true, false, false, -1, -1, false, -1, ""},
    {"windowed after fullscreen", {"--fs", "--windowed"}, true, false, false, false, -1, -1, false, -1, ""},
    {"launchbox alone", {"--launchbox"}, false, false, true, false, -1, -1, false, -1, ""},
    {"bios", {"--bios"}, false, false, false, true, -1, -1, false, -1, ""},
    {"pcfx", {"--pcfx"}, false, false, false, false, 0, -1, false, -1, ""},
    {"slash capital pcfxga", {"/PCFXGA"}, false, false, false, false, 1, -1, false, -1, ""},
    {"fxga", {"-fxga"}, false, false, false, false, 1, -1, false, -1, ""},
    {"auto", {"--Auto"}, false, false, false, false, 2, -1, false, -1, ""},
    {"gamepad", {"--gamepad"}, false, false, false, false, -1, 1, false, -1, ""},
    {"xinput", {"-xinput"}, false, false, false, false, -1, 1, false, -1, ""},
    {"no gamepad", {"--no-gamepad"}, false, false, false, false, -1, 0, false, -1, ""},
    {"no xinput", {"/no-xinput"}, false, false, false, false, -1, 0, false, -1, ""},
    {"help h and ?", {"-?"}, false, false, false, false, -1, -1, true, -1, ""},
    {"help word", {"--HELP"}, false, false, false, false, -1, -1, true, -1, ""},
    {"fullscreen mode real", {"--fullscreen-mode=REAL"}, false, false, false, false, -1, -1, false, 0, ""},
    {"fullscreen mode desktop", {"--fullscreen-mode=desktop"}, false, false, false, false, -1, -1, false, 1, ""},
    {"fullscreen mode other ignored", {"--fullscreen-mode=wide"}, false, false, false, false, -1, -1, false, -1, ""},
    {"exclusive fullscreen", {"--exclusive-fullscreen"}, false, false, false, false, -1, -1, false, 0, ""},
    {"borderless fullscreen", {"-borderless-fullscreen"}, false, false, false, false, -1, -1, false, 1, ""},
    {"physical cd with value", {"--cdrom=/dev/sr1"}, false, false, false, false, -1, -1, false, -1, "cdrom:/dev/sr1"},
    {"physical cd consumes next", {"--physical-cd", "sr0"}, false, false, false, false, -1, -1, false, -1, "cdrom:sr0"},
    {"physical cd device path", {"--cdrom", "/dev/sr0"}, false, false, false, false, -1, -1, false, -1, "cdrom:/dev/sr0"},
    {"physical cd before option", {"--physical-cd", "--bios"}, false, false, false, true, -1, -1, false, -1, "cdrom:"},
    {"physical cd last", {"--cdrom"}, false, false, false, false, -1, -1, false, -1, "cdrom:"},
    {"load with value", {"a.cue", "--load=b.cue"}, false, false, false, false, -1, -1, false, -1, "b.cue"},
    {"load consumes next", {"--load", "--fs"}, false, false, false, false, -1, -1, false, -1, "--fs"},
    {"load last is the media", {"--load"}, false, false, false, false, -1, -1, false, -1, "--load"},
    {"load last after media", {"a.cue", "--load"}, false, false, false, false, -1, -1, false, -1, "a.cue"},
    {"double dash stops", {"--", "--bios", "--fs"}, false, false, false, false, -1, -1, false, -1, "--bios"},
    {"double dash last", {"--"}, false, false, false, false, -1, -1, false, -1, "--"},
    {"later plain kept out", {"first.cue", "second.cue"}, false, false, false, false, -1, -1, false, -1, "first.cue"},
    {"unknown option is media", {"--frobnicate"}, false, false, false, false, -1, -1, false, -1, "--frobnicate"},
    {"whole word only", {"--fullscreenx"}, false, false, false, false, -1, -1, false, -1, "--fullscreenx"},
    {"plain word is not an option", {"bios"}, false, false, false, false, -1, -1, false, -1, "bios"},
    {"absolute path", {"/home/me/game.cue"}, false, false, false, false, -1, -1, false, -1, "/home/me/game.cue"},
    {"launchbox windowed", {"--launchbox", "--windowed"}, true, false, true, false, -1, -1, false, -1, ""},
};

TEST(CommandLine, EveryRowOfBothTables) {
  for (const CommandLineCase &c : CASES) {
    // Adds the row's name to a failure message; since the checks are EXPECTs, the remaining rows
    // still run.
    SCOPED_TRACE(c.name);
    StartOptions o = cmdline_parse(c.arguments);
    EXPECT_EQ(o.fullscreen_given, c.fullscreen_given);
    EXPECT_EQ(o.fullscreen, c.fullscreen);
    EXPECT_EQ(o.launchbox, c.launchbox);
    EXPECT_EQ(o.boot_bios, c.boot_bios);
    // The value counts only when its given flag is set; folding an unset one to -1 lets a single
    // column check both.
    EXPECT_EQ(o.mode_given ? o.mode : -1, c.mode);
    EXPECT_EQ(o.gamepad_given ? int(o.gamepad) : -1, c.gamepad);
    EXPECT_EQ(o.show_help, c.help);
    EXPECT_EQ(o.fullscreen_mode_given ? o.fullscreen_mode : -1, c.fullscreen_mode);
    EXPECT_EQ(o.media_path, c.media);
  }
}

TEST(CommandLine, BackendOverridesAcceptOnlyTheirOneBackend) {
  StartOptions o = cmdline_parse({"--audio=WaveOut", "--video=GDI"});
  EXPECT_TRUE(o.audio_given);
  EXPECT_EQ(o.audio_backend, 0);
  EXPECT_TRUE(o.video_given);
  EXPECT_EQ(o.video_backend, 1);
  // An unknown backend name leaves the override unset, but the argument is still consumed and does
  // not turn into the media path.
  StartOptions other = cmdline_parse({"--audio=pulse", "--video=d3d11"});
  EXPECT_FALSE(other.audio_given);
  EXPECT_FALSE(other.video_given);
  EXPECT_EQ(other.media_path, "");
}

TEST(CommandLine, OptionHelpersMatchPrefixesAndCase) {
  EXPECT_TRUE(cmdline_option_is("--Bios", "bios"));
  EXPECT_TRUE(cmdline_option_is("/bios", "bios"));
  EXPECT_FALSE(cmdline_option_is("bios", "bios"));
  // One or two dashes or a single slash introduce an option; a third dash breaks the match.
  EXPECT_FALSE(cmdline_option_is("---bios", "bios"));
  // Only the first equals sign separates name from value, so a path may contain more of them.
  EXPECT_STREQ(cmdline_option_value("-LOAD=x=y", "load"), "x=y");
  EXPECT_STREQ(cmdline_option_value("/load=", "load"), "");
  // Null means that no value was attached, which differs from the empty value of "/load=" above.
  EXPECT_EQ(cmdline_option_value("--load", "load"), nullptr);
  // The name must end right at the equals sign: "loader" only begins with "load".
  EXPECT_EQ(cmdline_option_value("--loader=x", "load"), nullptr);
}

}  // namespace
