// torvane-headless seen from outside: its command-line errors, and the files a run of a synthetic BIOS writes.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

// Checks how torvane-headless ends when no machine gets to run: refused arguments, help requests
// and a BIOS location that cannot be used. Each test hands an argument list to the fixture's run
// and compares the ToolResult it gets back: exit status, stderr and, where it matters, stdout. The
// status separates the outcomes: 2 for a command line that is refused, 1 for a valid one whose
// machine cannot power on, 0 for help. The tables are walked with EXPECT checks labelled by row,
// so one failing row does not hide the rows after it.
class HeadlessTool : public ToolTest {
 protected:
  // Passes the arguments on exactly as given. Adding a default --bios here would defeat the "no
  // BIOS" row and the empty command line in UsageAndHelp.
  ToolResult run(const std::vector<std::string> &args) const { return run_tool("torvane-headless", args); }
};

// Every bad command line is refused with exit status 2 and one line on stderr that names the option.
TEST_F(HeadlessTool, BadCommandLinesExitWithStatusTwoAndNameTheOption) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    // Only the part after the "torvane-headless: " prefix and before the newline; the loop adds
    // both.
    const char *message;
  };
  // Each row has one thing wrong, so only one message can be right: "--every 0" comes with
  // --frames-dir to reach the range check, not the "needs --frames-dir" one. Limits are tried one
  // step outside: 2147483648 is 2147483647 + 1, pad word 1000 is hexadecimal, so FFF + 1, and
  // discs 0 and 17 lie either side of 1 to 16.
  const Case cases[] = {
      {"no BIOS", {"--frames", "1"}, "--bios: required"},
      {"unknown option", {"--bios", "b", "--speed", "2"}, "unknown option \"--speed\""},
      {"stray argument", {"--bios", "b", "game.cue"}, "unexpected argument \"game.cue\""},
      {"missing value", {"--bios"}, "--bios: missing value"},
      {"missing value last", {"--bios", "b", "--frames"}, "--frames: missing value"},
      {"empty bios path", {"--bios", ""}, "--bios: empty path"},
      {"bios given twice", {"--bios", "a", "--bios", "b"}, "--bios: given more than once"},
      {"unknown mode", {"--bios", "b", "--mode", "pce"}, "--mode: expected pcfx, pcfxga or auto, got \"pce\""},
      {"mode in capitals", {"--bios", "b", "--mode", "PCFX"}, "--mode: expected pcfx, pcfxga or auto, got \"PCFX\""},
      {"frames not a number", {"--bios", "b", "--frames", "ten"},
       "--frames: expected a whole number from 0 to 2147483647, got \"ten\""},
      {"frames negative", {"--bios", "b", "--frames", "-1"},
       "--frames: expected a whole number from 0 to 2147483647, got \"-1\""},
      {"frames trailing text", {"--bios", "b", "--frames", "10x"},
       "--frames: expected a whole number from 0 to 2147483647, got \"10x\""},
      {"frames too large", {"--bios", "b", "--frames", "2147483648"},
       "--frames: expected a whole number from 0 to 2147483647, got \"2147483648\""},
      {"every zero", {"--bios", "b", "--frames-dir", "d", "--every", "0"},
       "--every: expected a whole number from 1 to 2147483647, got \"0\""},
      {"every without frames-dir", {"--bios", "b", "--every", "5"}, "--every: needs --frames-dir"},
      {"pad word above twelve bits", {"--bios", "b", "--pad0", "1000"},
       "--pad0: expected a hexadecimal pad word from 0 to FFF, got \"1000\""},
      {"pad word not hexadecimal", {"--bios", "b", "--pad1", "0xG1"},
       "--pad1: expected a hexadecimal pad word from 0 to FFF, got \"0xG1\""},
      {"pad word empty", {"--bios", "b", "--pad1", ""},
       "--pad1: expected a hexadecimal pad word from 0 to FFF, got \"\""},
      {"pad change without colon", {"--bios", "b", "--pad0-at", "100"},
       "--pad0-at: expected FRAME:WORD (a frame number, a hexadecimal pad word up to FFF), got \"100\""},
      {"pad change bad frame", {"--bios", "b", "--pad1-at", "x:80"},
       "--pad1-at: expected FRAME:WORD (a frame number, a hexadecimal pad word up to FFF), got \"x:80\""},
      {"pad change bad word", {"--bios", "b", "--pad0-at", "5:fffff"},
       "--pad0-at: expected FRAME:WORD (a frame number, a hexadecimal pad word up to FFF), got \"5:fffff\""},
      {"media given twice", {"--bios", "b", "--media", "a.cue", "--media", "b.cue"},
       "--media: given more than once"},
      {"empty media path", {"--bios", "b", "--media", ""}, "--media: empty path"},
      {"srm given twice", {"--bios", "b", "--srm", "a", "--srm", "b"}, "--srm: given more than once"},
      {"disc change without colon", {"--bios", "b", "--disc", "2"},
       "--disc: expected N:FRAME (a disc number from 1 to 16, a frame number), got \"2\""},
      {"disc zero", {"--bios", "b", "--disc", "0:10"},
       "--disc: expected N:FRAME (a disc number from 1 to 16, a frame number), got \"0:10\""},
      {"disc above 16", {"--bios", "b", "--disc", "17:10"},
       "--disc: expected N:FRAME (a disc number from 1 to 16, a frame number), got \"17:10\""},
      {"disc change bad frame", {"--bios", "b", "--disc", "2:x"},
       "--disc: expected N:FRAME (a disc number from 1 to 16, a frame number), got \"2:x\""},
  };
  for (const Case &c : cases) {
    ToolResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.name;
    // Comparing all of stderr, not searching it, also fails the row if a second message or a usage
    // text is printed.
    EXPECT_EQ(r.err, std::string("torvane-headless: ") + c.message + "\n") << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

// With no arguments at all the usage line and a hint; --help and -h give the whole text on stdout.
TEST_F(HeadlessTool, UsageAndHelp) {
  // An empty list gets the usage text without the program-name prefix, unlike the "no BIOS" row
  // above, where --frames alone gives "--bios: required".
  ToolResult none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, "usage: torvane-headless --bios PATH [options]\n"
                      "try 'torvane-headless --help' for the options\n");
  // Neither flag comes with --bios, so help has to be answered without the required option.
  for (const char *flag : {"--help", "-h"}) {
    ToolResult r = run({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_TRUE(r.err.empty()) << flag;
    // Fragments are searched for, so the text around them may change, but the file names and their
    // order, and the pad bit numbers, may not. By those numbers Run, bit 7, is pad word 80.
    for (const char *text : {"pcfx:   pcfx.rom pcfxbios.bin pcfxv101.bin pcfx_bios.bin PCFX.ROM",
                             "pcfxga: pcfxga.rom pcfxga.bin PCFXGA.ROM PCFXGA.BIN",
                             "bit 0 I, 1 II, 2 III, 3 IV, 4 V, 5 VI, 6 Select, 7 Run, 8 Up, 9 Right, 10 Down",
                             "Exit status: 0 success"})
      EXPECT_NE(r.out.find(text), std::string::npos) << flag << ": " << text;
  }
}

// A BIOS location the machine cannot power on from is a run failure (status 1) with the reason.
TEST_F(HeadlessTool, UnusableBiosLocationExitsWithStatusOneAndTheReason) {
  // Exists and can be read but is far from 1048576 bytes, so its size alone has to be the reason
  // given.
  write_file(path("short.rom"), std::vector<uint8_t>(1000, 0));
  std::string missing = path("missing.rom");
  struct Case {
    const char *name;
    std::string bios;
    std::string message;
  };
  // The directory row names mode pcfx though no --mode is passed, which pins the default. That
  // directory is not empty: it holds short.rom, which is neither a listed BIOS name nor the right
  // size.
  const Case cases[] = {
      {"missing file", missing, "cannot power on: BIOS location " + missing + " does not exist"},
      {"wrong size", path("short.rom"),
       "cannot power on: " + path("short.rom") + " is 1000 bytes, not a 1 MB BIOS image"},
      {"directory without a BIOS", dir_, "cannot power on: no 1 MB BIOS file for mode pcfx in " + dir_},
  };
  for (const Case &c : cases) {
    // The arguments themselves are valid, so the failure must come from powering on and give
    // status 1, not 2.
    ToolResult r = run({"--bios", c.bios, "--frames", "1"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "torvane-headless: " + c.message + "\n") << c.name;
  }
}

}  // namespace
