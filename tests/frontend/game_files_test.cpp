// The running game's name, its state-slot and backup-memory paths, the slot wrap and title text.
#include "frontend/game_files.h"

#include <gtest/gtest.h>

#include "frontend/paths.h"

namespace {

// Checks the helpers that turn a media path into a game name, save paths and title text, and that
// step through the state slots.
TEST(GameFiles, NamesAndPaths) {
  EXPECT_EQ(game_name_for_media("/games/Title.cue"), "Title.cue");
  EXPECT_EQ(game_name_for_media("C:\\games\\Title.chd"), "Title.chd");
  EXPECT_EQ(game_name_for_media("cdrom:"), "Physical CD-ROM");
  EXPECT_EQ(game_name_for_media("cdrom:/dev/sr0"), "Physical CD-ROM");
  std::string path;
  ASSERT_TRUE(game_state_path("/d/sstates", "Title.cue", 0, path));
  EXPECT_EQ(path, "/d/sstates/Title.cue_0.sts");
  ASSERT_TRUE(game_state_path("/d/sstates", "bios", 9, path));
  EXPECT_EQ(path, "/d/sstates/bios_9.sts");
  ASSERT_TRUE(game_backup_path("/d/sram", "Title.cue", path));
  EXPECT_EQ(path, "/d/sram/Title.cue.srm");
  // The directory alone already uses the maximum length, so the path cannot fit and the call
  // reports failure.
  EXPECT_FALSE(game_backup_path(std::string(PATHS_MAX_LENGTH, 'x'), "Title.cue", path));
}

// Slots run from 0 to 9 and wrap at both ends.
TEST(GameFiles, SlotsWrap) {
  EXPECT_EQ(game_slot_previous(0), 9);
  EXPECT_EQ(game_slot_previous(5), 4);
  EXPECT_EQ(game_slot_next(9), 0);
  EXPECT_EQ(game_slot_next(3), 4);
}

TEST(GameFiles, TitleTextReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(game_title_text("Caf\xC3\xA9.cue"), "Caf\xC3\xA9.cue");
  // 0xE9 opens a longer sequence, but a dot follows, so that one byte becomes U+FFFD (EF BF BD)
  // and the dot survives.
  EXPECT_EQ(game_title_text("Caf\xE9.cue"), "Caf\xEF\xBF\xBD.cue");
  EXPECT_EQ(game_title_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  // Each bad byte gets its own replacement, so two bytes give two.
  EXPECT_EQ(game_title_text("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // cut short
}

}  // namespace
