// torvane-discinfo: its usage and help, LBA ranges checked against what the disc layer reads,
// and the reason behind every "cannot open".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/tool_run.h"

namespace {

// Runs torvane-discinfo on small images written into the test's directory and checks its exit
// status, output and error text. Help must end with status 0, a usage mistake with 2 and an image
// that cannot be opened with 1. Both tests walk tables that pair an input with its expected
// message, and small_disc supplies a valid image so that only the option being tried can be at
// fault.
class DiscInfo : public ToolTest {
 protected:
  // A one-track data disc of 20 raw sectors as a .bin with its sheet.
  std::string small_disc() {
    std::vector<uint8_t> bin(20 * 2352, 0);
    for (size_t s = 0; s < 20; s++) {
      uint8_t *p = &bin[s * 2352];
      // Bytes 0 to 11 are the CD sync pattern: 00, ten times FF, 00. Byte 11 keeps its zero from
      // the fill, as do the address bytes 12 to 14, so the sectors are identical; byte 15 gives
      // mode 1.
      p[0] = 0;
      for (int i = 1; i < 11; i++) p[i] = 0xFF;
      p[15] = 1;
    }
    write_file(path("disc.bin"), bin);
    // The sheet names the .bin without a directory, so the two files have to lie side by side.
    const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    write_file(path("disc.cue"), std::vector<uint8_t>(cue.begin(), cue.end()));
    return path("disc.cue");
  }
};

TEST_F(DiscInfo, HelpAndUsageErrors) {
  for (const char *flag : {"--help", "-h"}) {
    ToolResult r = run_tool("torvane-discinfo", {flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_NE(r.out.find("usage: torvane-discinfo IMAGE"), std::string::npos) << flag;
    EXPECT_NE(r.out.find("ctl is the track's control nibble"), std::string::npos) << flag;
    EXPECT_NE(r.out.find(".cue or .toc sheet, a .chd file, a single-track .bin or .iso"),
              std::string::npos);
    EXPECT_TRUE(r.err.empty()) << flag;
  }
  const std::string disc = small_disc();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Values just outside the range, -151 and 449850, test the limits. The huge ones test the
  // parsing: 4294967296 is 2 to the power 32 and would become LBA 0 if cut to 32 bits, and
  // 9223372036854775807 is the largest signed 64-bit value, where adding one would overflow.
  const std::vector<Case> cases = {
      {{disc, "--bogus"}, "torvane-discinfo: unknown option '--bogus' (try --help)\n"},
      {{disc, "--lba"}, "torvane-discinfo: --lba needs FIRST or FIRST:LAST (try --help)\n"},
      {{disc, "--raw"}, "torvane-discinfo: --raw needs a file name (try --help)\n"},
      {{disc, "--lba", "9223372036854775807"},
       "torvane-discinfo: --lba '9223372036854775807': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, "--lba", "0:9223372036854775807"},
       "torvane-discinfo: --lba '0:9223372036854775807': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, "--lba", "4294967296"},
       "torvane-discinfo: --lba '4294967296': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, "--lba", "-151"}, "torvane-discinfo: --lba '-151': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, "--lba", "449850"},
       "torvane-discinfo: --lba '449850': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, "--lba", "5:2"}, "torvane-discinfo: --lba '5:2': LAST is before FIRST (try --help)\n"},
      {{disc, "--lba", "1x"}, "torvane-discinfo: --lba '1x': LBAs run from -150 to 449849 (try --help)\n"},
      {{disc, disc}, "torvane-discinfo: more than one image: '" + disc + "' (try --help)\n"},
      {{"--hex"}, "torvane-discinfo: no image given (try --help)\n"},
  };
  for (const Case &c : cases) {
    ToolResult r = run_tool("torvane-discinfo", c.args);
    EXPECT_EQ(r.status, 2) << c.err;
    // The whole error text is compared, so a second message or a trailing usage text would fail
    // the case.
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.empty()) << c.err;
  }
  ToolResult none = run_tool("torvane-discinfo", {});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("usage: torvane-discinfo"), std::string::npos);
  // The whole range is accepted at its ends.
  ToolResult edge = run_tool("torvane-discinfo", {disc, "--lba", "-150:-149"});
  // The disc's own sectors are LBA 0 to 19, yet a range lying wholly before them must succeed and
  // be listed.
  EXPECT_EQ(edge.status, 0) << edge.err;
  EXPECT_NE(edge.out.find("LBA    -150"), std::string::npos) << edge.out;
}

TEST_F(DiscInfo, EveryCannotOpenSaysWhy) {
  // A directory with a sheet's extension: the name alone looks acceptable, so the tool has to
  // notice what it really is.
  mkdir(path("folder.cue").c_str(), 0755);
  write_file(path("empty.iso"), {});
  write_file(path("tiny.bin"), std::vector<uint8_t>(100, 0));
  // At 4096 bytes this file is large enough for a 2048-byte sector, which leaves the extension as
  // the reason for refusal.
  write_file(path("image.img"), std::vector<uint8_t>(4096, 0));
  write_file(path("broken.chd"), std::vector<uint8_t>(200, 0x41));
  // The sheet itself is well formed, but missing.bin is never written; the error must name that
  // file and not just the sheet.
  const std::string bad_sheet = "FILE \"missing.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  write_file(path("bad.cue"), std::vector<uint8_t>(bad_sheet.begin(), bad_sheet.end()));
  struct Case {
    std::string image;
    std::string why;
  };
  const std::vector<Case> cases = {
      {path("missing.cue"), "No such file or directory"},
      {path("folder.cue"), "it is a directory"},
      {path("empty.iso"), "the image is empty"},
      {path("tiny.bin"), "the image is too small (100 bytes; a sector is 2048 or 2352 bytes)"},
      {path("image.img"),
       "unsupported image type (accepted: .cue, .toc, .chd, .bin, .iso, or a drive as cdrom:)"},
      {path("broken.chd"), "CHD: "},
      {path("bad.cue"), "missing.bin"},
      {"cdrom:e", "names a Windows drive letter"},
  };
  for (const Case &c : cases) {
    ToolResult r = run_tool("torvane-discinfo", {c.image});
    EXPECT_EQ(r.status, 1) << c.image;
    const std::string head = "torvane-discinfo: cannot open '" + c.image + "': ";
    // rfind with position 0 matches only at the start, so the message must begin with this head.
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The search starts behind the head, so text in the quoted image path cannot pass for the
    // reason.
    EXPECT_NE(r.err.find(c.why, head.size()), std::string::npos) << c.image << ": " << r.err;
  }
}

}  // namespace
