// Disc sets: the M3U reader (relative, absolute and nested entries, comments, line endings, the
// cap of 16, cycles and over-long lines), opening a set, swapping it and choosing a disc of it.
#include "core/discset.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "core/system.h"
#include "disc/cdif.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// Returns the reader's entries as a vector so that a test can compare a whole list at once.
// Success comes back separately through `ok`, because an empty vector alone would not tell a
// failed parse from a list without entries.
std::vector<std::string> parse(const std::string &path, bool *ok) {
  PlaylistPaths list{};
  *ok = disclist_parse_m3u(&list, path.c_str(), 0);
  // Only the first `count` slots hold entries. Each is copied into a string, so the result
  // outlives the local `list`.
  return std::vector<std::string>(list.paths, list.paths + list.count);
}

// A small single-track data disc: a cue sheet and its bin of `sectors` sectors.
std::string write_disc(const TempDir &dir, const std::string &stem, int32_t sectors = 4) {
  // The cue names its bin without a directory, so the two files must lie side by side for the disc
  // to open.
  write_file(dir / (stem + ".bin"), data_track(sectors, 150, 7));
  write_text(dir / (stem + ".cue"),
             "FILE \"" + stem + ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n");
  return dir / (stem + ".cue");
}

TEST(DiscListM3u, EntriesAreJoinedToTheListsDirectoryUnlessAbsolute) {
  TempDir dir;
  write_text(dir / "inner.m3u", "inner-a.cue\n");
  // Ten lines give six paths: the two comments, the blank line and the tab-only line give none.
  // The last line has no newline and must still be read.
  write_text(dir / "games.m3u",
             "# a comment\n"
             "\n"
             "   game.cue   \n"
             "sub/a.cue\r\n"
             "/abs/b.chd\n"
             "C:\\discs\\c.cue\n"
             "\t\n"
             "#another.cue\n"
             "inner.m3u\n"
             "last.iso");
  bool ok = false;
  std::vector<std::string> paths = parse(dir / "games.m3u", &ok);
  ASSERT_TRUE(ok);
  // The nested list is expanded in place: inner-a.cue stands where inner.m3u was named, before
  // last.iso.
  const std::vector<std::string> expected = {dir / "game.cue", dir / "sub/a.cue", "/abs/b.chd",
                                             "C:\\discs\\c.cue", dir / "inner-a.cue",
                                             dir / "last.iso"};
  EXPECT_EQ(paths, expected);
}

TEST(DiscListM3u, ALeadingByteOrderMarkIsSkipped) {
  TempDir dir;
  // The \xBF escape ends at the g because g is not a hex digit. A file name starting with a to f
  // would be drawn into the escape.
  write_text(dir / "bom.m3u", "\xEF\xBB\xBFgame.cue\r\n");
  bool ok = false;
  EXPECT_EQ(parse(dir / "bom.m3u", &ok), std::vector<std::string>{dir / "game.cue"});
  EXPECT_TRUE(ok);
}

TEST(DiscListM3u, ANameWithoutADirectoryJoinsToTheCurrentOne) {
  TempDir dir;
  write_text(dir / "here.m3u", "x.cue\n");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // A bare list name can only be tested from inside its directory, and the working directory
  // belongs to the whole process.
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  bool ok = false;
  std::vector<std::string> paths = parse("here.m3u", &ok);
  // Restored before the results are checked, so a mismatch cannot leave later tests in another
  // directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(paths, std::vector<std::string>{"./x.cue"});
}

TEST(DiscListM3u, TwentyEntriesAreCappedAtSixteen) {
  TempDir dir;
  std::string text;
  for (int i = 0; i < 20; i++) text += "d" + std::to_string(i) + ".cue\n";
  write_text(dir / "many.m3u", text);
  bool ok = false;
  // The four entries past the cap, d16 to d19, are dropped without making the parse fail.
  std::vector<std::string> paths = parse(dir / "many.m3u", &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(paths.size(), 16u);
  EXPECT_EQ(paths.back(), dir / "d15.cue");
}

TEST(DiscListM3u, BadListsFailInBoundedTime) {
  TempDir dir;
  write_text(dir / "self.m3u", "self.m3u\n");
  write_text(dir / "ping.m3u", "a.cue\npong.m3u\n");
  // The "./" gives ping.m3u a second spelling, so the cycle comes back under a path that differs
  // as text from the first one.
  write_text(dir / "pong.m3u", "b.cue\n./ping.m3u\n");
  // Each list names the next twice: without a bound the walk would double at every level.
  for (int i = 0; i < 40; i++)
    write_text(dir / ("fan" + std::to_string(i) + ".m3u"),
               "fan" + std::to_string(i + 1) + ".m3u\nfan" + std::to_string(i + 1) + ".m3u\n");
  // The chain ends in a valid entry, so only a bound can make it fail. Read in full, fan40 would
  // be visited 2^40 times.
  write_text(dir / "fan40.m3u", "end.cue\n");
  write_text(dir / "missing-inner.m3u", "a.cue\nnot-there.m3u\n");
  // 2,048 letters and ".cue" make 2,052 characters, over the limit before any directory is joined.
  write_text(dir / "long-line.m3u", std::string(2048, 'a') + ".cue\n");
  // 2,043 letters and ".cue" make exactly 2,047, an allowed line. The directory put in front is
  // what makes it too long.
  write_text(dir / "long-join.m3u", std::string(2047 - 4, 'b') + ".cue\n");
  // The explicit length 12 keeps the NUL and what follows. Without it the string would end at
  // "a.cue", a valid list.
  write_text(dir / "nul.m3u", std::string("a.cue\0b.cue\n", 12));
  const struct {
    const char *name;
    std::string path;
  } cases[] = {
      {"names itself", dir / "self.m3u"},
      {"two lists naming each other", dir / "ping.m3u"},
      {"lists naming lists many times over", dir / "fan0.m3u"},
      {"a nested list that is missing", dir / "missing-inner.m3u"},
      {"a line longer than 2,047 characters", dir / "long-line.m3u"},
      {"an entry whose joined path is too long", dir / "long-join.m3u"},
      {"a line holding a NUL", dir / "nul.m3u"},
      {"no such list", dir / "absent.m3u"},
      {"a directory", dir.path},
  };
  // Each returns at once: the cycles end at the first list met again, the fan-out at the cap
  // on lists read.
  for (const auto &c : cases) {
    bool ok = true;
    parse(c.path, &ok);
    EXPECT_FALSE(ok) << c.name;
  }
  // A line of exactly 2,047 characters, absolute, is taken.
  const std::string longest = "/" + std::string(2042, 'c') + ".cue";
  // 1 + 2,042 + 4 = 2,047 characters, and an absolute path gains no directory that would push it
  // over.
  write_text(dir / "longest.m3u", longest + "\n");
  bool ok = false;
  EXPECT_EQ(parse(dir / "longest.m3u", &ok), std::vector<std::string>{longest});
  EXPECT_TRUE(ok);
}

TEST(DiscListOpen, OneImageOrEveryImageOfAList) {
  TempDir dir;
  write_disc(dir, "one");
  write_disc(dir, "two");
  write_text(dir / "both.m3u", "one.cue\ntwo.cue\n");
  write_text(dir / "empty.m3u", "# nothing\n");
  DiscSet set{};
  ASSERT_TRUE(disclist_open((dir / "one.cue").c_str(), &set));
  EXPECT_EQ(set.count, 1u);
  // The same set is used for each open, so it is closed before the next one.
  disclist_close(&set);
  ASSERT_TRUE(disclist_open((dir / "both.m3u").c_str(), &set));
  EXPECT_EQ(set.count, 2u);
  disclist_close(&set);
  EXPECT_EQ(set.count, 0u);
  // A list that names no disc is a failure, not an open set of zero discs.
  EXPECT_FALSE(disclist_open((dir / "empty.m3u").c_str(), &set));
  EXPECT_EQ(set.count, 0u);
  EXPECT_FALSE(disclist_open(nullptr, &set));
  EXPECT_FALSE(disclist_open((dir / "one.cue").c_str(), nullptr));
}

// The discs opened before the bad one are closed (the leak check would see them otherwise).
TEST(DiscListOpen, OneBadDiscFailsTheWholeSetWithNothingLeftOpen) {
  TempDir dir;
  write_disc(dir, "one");
  write_disc(dir, "two");
  // The missing image comes last, so two good discs precede the failure.
  write_text(dir / "bad.m3u", "one.cue\ntwo.cue\nmissing.cue\n");
  DiscSet set{};
  EXPECT_FALSE(disclist_open((dir / "bad.m3u").c_str(), &set));
  EXPECT_EQ(set.count, 0u);
  // Every slot is checked, not only the three the list would have used.
  for (CdDisc *disc : set.discs) EXPECT_EQ(disc, nullptr);
}

TEST(DiscListSwap, WithoutARunningSetSwapAndSelectFail) {
  TempDir dir;
  write_disc(dir, "one");
  // The running set is a global, so it is put back at the end. The checks between are EXPECTs,
  // which do not return early, so the restoring line is reached even when one fails.
  DiscSet *saved = running_disc_set;
  running_disc_set = nullptr;
  EXPECT_FALSE(disclist_swap((dir / "one.cue").c_str()));
  EXPECT_FALSE(disclist_select(0));
  running_disc_set = saved;
}

}  // namespace
