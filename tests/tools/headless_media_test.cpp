// torvane-headless with media: a disc image or an M3U set through --media, disc changes with
// --disc, and the backup-memory file with --srm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tool_run.h"
#include "tests/support/v810_asm.h"

namespace {

// Runs torvane-headless with an idle BIOS and judges each run by its exit status, its error text
// and the files it leaves. SetUp writes the BIOS into the test's directory, which run passes as
// --bios ahead of the test's own options. The saved state tells which disc is selected, counting
// from 0, whereas --disc counts discs from 1 and puts the frame after the colon. The backup-memory
// file holds two memories of 32768 bytes, one after the other.
constexpr size_t SRM_BYTES = 65536;

// A BIOS that halts at once, so that the frames pass with the machine idle.
std::vector<uint8_t> idle_bios() {
  V810Asm a(0xFFF00000);
  a.label("idle");
  a.halt();
  // Should execution get past the halt, the branch returns to it instead of running on into the
  // zero fill.
  a.br("idle");
  // The processor starts here after reset, 16 bytes below the end of the address space, so there
  // is only room to jump to the code.
  a.org(0xFFFFFFF0);
  a.jr_abs(0xFFF00000);
  std::vector<uint8_t> image = a.bios_image();
  // Checked after bios_image because labels are resolved there; an undefined one is not recorded
  // earlier.
  EXPECT_TRUE(a.ok()) << a.error();
  return image;
}

class HeadlessMedia : public ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    write_file(path("pcfx.rom"), idle_bios());
  }
  ToolResult run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--bios", dir_});
    return run_tool("torvane-headless", args);
  }
  // A single-track data disc of a few zero sectors.
  std::string disc(const std::string &stem, int sectors = 8) const {
    write_file(path(stem + ".bin"), std::vector<uint8_t>(size_t(sectors) * 2352, 0));
    std::string cue = "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    write_file(path(stem + ".cue"), std::vector<uint8_t>(cue.begin(), cue.end()));
    return path(stem + ".cue");
  }
  int32_t selected_disc(const std::string &state_path) const {
    std::string record = state_record(read_file(state_path), "MAIN", "CD_SelectedDisc");
    EXPECT_EQ(record.size(), 4u);
    // -1 already means that no disc is selected, so a record of the wrong size returns -2 and
    // cannot match an expected value.
    return record.size() == 4 ? int32_t(le32(record, 0)) : -2;
  }
};

TEST_F(HeadlessMedia, ADiscImageLoadsAndItsDiscIsInTheDrive) {
  ToolResult r = run({"--media", disc("game"), "--frames", "2", "--state-out", path("s.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(selected_disc(path("s.state")), 0);
  r = run({"--frames", "1", "--state-out", path("bios.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(selected_disc(path("bios.state")), -1) << "the BIOS alone has no disc";
}

TEST_F(HeadlessMedia, MediaThatDoesNotLoadIsARunFailure) {
  const std::string missing = path("missing.cue");
  ToolResult r = run({"--media", missing, "--frames", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--media: cannot load " + missing), std::string::npos) << r.err;
  r = run({"--media", path("notes.txt"), "--frames", "1"});
  EXPECT_EQ(r.status, 1) << "an unknown kind";
}

TEST_F(HeadlessMedia, DiscChangesPickADiscOfTheSet) {
  disc("one");
  disc("two");
  const std::string list = "one.cue\ntwo.cue\n";
  write_file(path("pair.m3u"), std::vector<uint8_t>(list.begin(), list.end()));
  ToolResult r = run({"--media", path("pair.m3u"), "--frames", "3", "--disc", "2:1",
                      "--state-out", path("second.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(selected_disc(path("second.state")), 1);
  // The later change is given first on purpose. In frame order disc 2 comes at frame 1 and disc 1
  // at frame 3, which ends at index 0; in command-line order the run would end at index 1.
  r = run({"--media", path("pair.m3u"), "--frames", "4", "--disc", "1:3", "--disc", "2:1",
           "--state-out", path("back.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(selected_disc(path("back.state")), 0) << "the changes run in frame order";
  r = run({"--media", path("pair.m3u"), "--frames", "2", "--disc", "3:1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--disc: the loaded disc set has 2 disc(s), not disc 3"), std::string::npos)
      << r.err;
}

TEST_F(HeadlessMedia, TheBackupMemoryFileIsLoadedBeforeAndSavedAfterTheRun) {
  std::vector<uint8_t> srm(SRM_BYTES);
  // As 5 is odd, each block of 256 bytes holds every value once: 1, 6, 11 up to 251, then 0 after
  // the wrap. A cleared or newly formatted memory would not match this.
  for (size_t i = 0; i < srm.size(); i++) srm[i] = uint8_t(i * 5 + 1);
  write_file(path("game.srm"), srm);
  ToolResult r = run({"--frames", "2", "--srm", path("game.srm"), "--state-out", path("s.state")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string saved = read_file(path("game.srm"));
  // The idle BIOS leaves backup memory alone, so the file must come back byte for byte.
  EXPECT_EQ(saved, std::string(srm.begin(), srm.end()));
  const std::string state = read_file(path("s.state"));
  EXPECT_EQ(state_record(state, "MAIN", "BackupRAM"), std::string(srm.begin(), srm.begin() + 32768));
  EXPECT_EQ(state_record(state, "MAIN", "ExBackupRAM"), std::string(srm.begin() + 32768, srm.end()));
  // A file that is not there yet is made from the machine's own formatted memories.
  r = run({"--frames", "1", "--srm", path("new.srm")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string fresh = read_file(path("new.srm"));
  // The size is asserted first because substr throws when its start lies past the end of the
  // string.
  ASSERT_EQ(fresh.size(), SRM_BYTES);
  EXPECT_EQ(fresh.substr(3, 8), std::string("PCFXSram", 8));
  EXPECT_EQ(fresh.substr(32768 + 3, 8), std::string("PCFXCard", 8));
  // A path that cannot be written fails before the run.
  r = run({"--frames", "1", "--srm", path("no/such/dir.srm")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--srm: cannot write"), std::string::npos) << r.err;
}

}  // namespace
