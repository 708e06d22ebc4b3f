// The menu table and its synchronisation with the settings.
#include "frontend/menu.h"

#include <gtest/gtest.h>

#include <set>

#include "frontend/settings.h"

namespace {

// Checks the static menu table and the state derived from it. A MenuState runs parallel to
// MENU_ITEMS, so menu_index_of turns a command id into the index for its check mark or enabled
// flag. The id helpers choose one item of a radio group for a setting, and menu_sync applies such
// choices to a whole MenuState.
bool checked(const MenuState &state, int32_t id) { return state.checked[menu_index_of(id)]; }

TEST(Menu, TableHasUniqueIdsAndParentsBeforeChildren) {
  std::set<int32_t> seen;
  for (size_t i = 0; i < MENU_ITEM_COUNT; i++) {
    const MenuItem &item = MENU_ITEMS[i];
    SCOPED_TRACE(item.text);
    // Parent 0 marks a top-level entry. Any other parent must already have been seen, so a menu
    // can be built in one pass over the table.
    if (item.parent != 0) {
      EXPECT_TRUE(seen.count(item.parent));
    }
    // Separators carry no command, so their ids are left out of the uniqueness check.
    if (item.kind != MENU_SEPARATOR) {
      EXPECT_TRUE(seen.insert(item.id).second);
    }
  }
  EXPECT_EQ(menu_full_text(MENU_ITEMS[menu_index_of(ID_FILE_OPEN)]), "&Load Disc / EXE...\tCtrl+O");
  EXPECT_EQ(menu_full_text(MENU_ITEMS[menu_index_of(ID_VIDEO_FULLSCREEN)]), "&Fullscreen\tF11 / Alt+Enter");
  EXPECT_STREQ(MENU_ITEMS[menu_index_of(ID_AUDIO_SPEED_1 + 4)].text, "CD-ROM speed: 1&6x");
  EXPECT_EQ(menu_underscore_text("CD-ROM speed: 1&6x"), "CD-ROM speed: 1_6x");
  // The underscore form doubles a literal underscore, turns && into a plain ampersand and makes a
  // single & the mnemonic mark.
  EXPECT_EQ(menu_underscore_text("a_b && &c"), "a__b & _c");
}

TEST(Menu, RadioChoicesFollowTheSettingRanges) {
  const struct {
    // Sizes are limited to 1 to 6. Speeds take the next step up from 1, 2, 4, 8 and 16: 3 selects
    // the 4x item 372, and 9 the 16x item 374.
    int32_t value, size_id, speed_id;
  } cases[] = {{0, 300, 370}, {1, 300, 370}, {2, 301, 371}, {3, 302, 372}, {4, 303, 372},
               {5, 304, 373}, {6, 305, 373}, {8, 305, 373}, {9, 305, 374}, {16, 305, 374}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(menu_size_id(c.value), c.size_id);
    EXPECT_EQ(menu_speed_id(c.value), c.speed_id);
  }
  EXPECT_EQ(menu_mode_id(0), 210);
  EXPECT_EQ(menu_mode_id(1), 211);
  EXPECT_EQ(menu_mode_id(2), 212);
  EXPECT_EQ(menu_scale_mode_id(0), 309);
  EXPECT_EQ(menu_scale_mode_id(3), 312);
  // A mode outside 0 to 3 selects the first item, fixed.
  EXPECT_EQ(menu_scale_mode_id(7), 309);
  EXPECT_EQ(menu_codec_id(2), 362);
  EXPECT_EQ(menu_codec_id(1), 361);
  EXPECT_EQ(menu_codec_id(0), 360);
  EXPECT_EQ(menu_speed_of_id(374), 16);
}

TEST(Menu, SyncSetsChecksRadiosLabelAndSwapEnable) {
  AppSettings s;
  s.system_mode = 1;
  s.huc6273_enabled = false;
  // 5 is binary 101, so the first and third patches are checked and the second, English, is not.
  s.bios_patch_bits = 5;
  s.save_slot = 7;
  s.scaling = layout_scaling(3, SCALE_MODE_INTEGER, true);
  s.adpcm_buggy_mode = 2;
  s.cdrom_speed = 8;
  s.port1_device = 1;
  MenuState state;
  menu_sync(s, false, true, false, state);
  EXPECT_TRUE(checked(state, ID_SYSTEM_MODE_PCFXGA));
  EXPECT_FALSE(checked(state, ID_SYSTEM_MODE_AUTO));
  EXPECT_FALSE(checked(state, ID_SYSTEM_HUC6273));
  EXPECT_TRUE(checked(state, ID_SYSTEM_PATCH_SHORT_INTRO));
  EXPECT_FALSE(checked(state, ID_SYSTEM_PATCH_ENGLISH));
  EXPECT_TRUE(checked(state, ID_SYSTEM_PATCH_AUTO_LAUNCH));
  EXPECT_EQ(state.slot_label, "Current slot: 7");
  EXPECT_TRUE(checked(state, ID_STATE_SLOT_0 + 7));
  EXPECT_TRUE(checked(state, ID_VIDEO_SIZE_1 + 2));
  EXPECT_TRUE(checked(state, ID_VIDEO_FIXED + 3));
  EXPECT_TRUE(checked(state, ID_VIDEO_SMOOTH));
  EXPECT_TRUE(checked(state, ID_VIDEO_FULLSCREEN));
  EXPECT_TRUE(checked(state, ID_AUDIO_WAVEOUT));
  EXPECT_TRUE(checked(state, ID_AUDIO_CODEC_AUTO + 2));
  EXPECT_TRUE(checked(state, ID_AUDIO_SPEED_1 + 3));
  EXPECT_FALSE(checked(state, ID_INPUT_GAMEPAD));
  EXPECT_TRUE(checked(state, ID_INPUT_PORT1_MOUSE));
  EXPECT_FALSE(state.enabled[menu_index_of(ID_FILE_SWAP_PHYSICAL_CD)]);
  EXPECT_FALSE(state.enabled[menu_index_of(ID_STATE_SLOT_LABEL)]);
  // The same state is synchronised again, so this call must also clear the fullscreen mark that
  // the first one set, not only add new ones.
  menu_sync(s, true, false, true, state);
  EXPECT_TRUE(state.enabled[menu_index_of(ID_FILE_SWAP_PHYSICAL_CD)]);
  EXPECT_FALSE(checked(state, ID_VIDEO_FULLSCREEN));
}

}  // namespace
