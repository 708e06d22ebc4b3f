// The menu table and its synchronisation with the settings.
#include "frontend/menu.h"

#include <cstdio>

#include "frontend/settings.h"

namespace {

// Groups start at 1 because 0 in the table means no group. menu_sync does not read these numbers:
// it clears every tick and then sets at most one id for each group.
constexpr int32_t GROUP_MODE = 1, GROUP_SLOT = 2, GROUP_SIZE = 3, GROUP_SCALE_MODE = 4;
constexpr int32_t GROUP_CODEC = 5, GROUP_SPEED = 6, GROUP_PORT1 = 7;

}  // namespace

// A row's position is also its index in MenuState's arrays, so a state filled by menu_sync matches
// only this row order. Code finds rows by id through menu_index_of, which lets rows move as long
// as parents stay ahead of their children. Ids written as a base plus an offset must keep that
// offset, since the menu_*_id functions compute them by arithmetic.
const MenuItem MENU_ITEMS[] = {
    {MENU_FILE, 0, "&File", MENU_POPUP, nullptr, 0},
    {ID_FILE_OPEN, MENU_FILE, "&Load Disc / EXE...", MENU_COMMAND, "Ctrl+O", 0},
    {ID_FILE_PHYSICAL_CD, MENU_FILE, "Load &Physical CD-ROM", MENU_COMMAND, nullptr, 0},
    {ID_FILE_SWAP_PHYSICAL_CD, MENU_FILE, "&Swap to Physical CD-ROM", MENU_COMMAND, nullptr, 0},
    {ID_FILE_BOOT_BIOS, MENU_FILE, "&Boot BIOS", MENU_COMMAND, nullptr, 0},
    {0, MENU_FILE, "", MENU_SEPARATOR, nullptr, 0},
    {ID_FILE_CLOSE, MENU_FILE, "&Close", MENU_COMMAND, nullptr, 0},
    {0, MENU_FILE, "", MENU_SEPARATOR, nullptr, 0},
    {ID_FILE_EXIT, MENU_FILE, "E&xit", MENU_COMMAND, nullptr, 0},

    {MENU_SYSTEM, 0, "&System", MENU_POPUP, nullptr, 0},
    {ID_SYSTEM_SOFT_RESET, MENU_SYSTEM, "&Soft Reset", MENU_COMMAND, "F5", 0},
    {0, MENU_SYSTEM, "", MENU_SEPARATOR, nullptr, 0},
    {ID_SYSTEM_MODE_AUTO, MENU_SYSTEM, "BIOS mode: &Auto", MENU_RADIO, nullptr, GROUP_MODE},
    {ID_SYSTEM_MODE_PCFX, MENU_SYSTEM, "BIOS mode: PC-&FX", MENU_RADIO, nullptr, GROUP_MODE},
    {ID_SYSTEM_MODE_PCFXGA, MENU_SYSTEM, "BIOS mode: PC-FX&GA", MENU_RADIO, nullptr, GROUP_MODE},
    {0, MENU_SYSTEM, "", MENU_SEPARATOR, nullptr, 0},
    {ID_SYSTEM_HUC6273, MENU_SYSTEM, "Enable HuC6273 / Aurora 3D chip", MENU_CHECK, nullptr, 0},
    {0, MENU_SYSTEM, "", MENU_SEPARATOR, nullptr, 0},
    {MENU_BIOS_PATCHES, MENU_SYSTEM, "Original PC-FX BIOS in-memory &patches", MENU_POPUP, nullptr, 0},
    {ID_SYSTEM_PATCH_SHORT_INTRO, MENU_BIOS_PATCHES, "&Short intro / faster boot", MENU_CHECK, nullptr, 0},
    {ID_SYSTEM_PATCH_ENGLISH, MENU_BIOS_PATCHES, "Partial &English BIOS menus", MENU_CHECK, nullptr, 0},
    {ID_SYSTEM_PATCH_AUTO_LAUNCH, MENU_BIOS_PATCHES, "&Auto-launch CD after intro", MENU_CHECK, nullptr, 0},

    {MENU_STATE, 0, "S&tate", MENU_POPUP, nullptr, 0},
    {ID_STATE_SLOT_LABEL, MENU_STATE, "Current slot: 0", MENU_LABEL, nullptr, 0},
    {0, MENU_STATE, "", MENU_SEPARATOR, nullptr, 0},
    {ID_STATE_LOAD, MENU_STATE, "&Load State", MENU_COMMAND, "F7", 0},
    {ID_STATE_SAVE, MENU_STATE, "&Save State", MENU_COMMAND, "F8", 0},
    {0, MENU_STATE, "", MENU_SEPARATOR, nullptr, 0},
    {ID_STATE_PREVIOUS, MENU_STATE, "&Previous Slot", MENU_COMMAND, "F6", 0},
    {ID_STATE_NEXT, MENU_STATE, "&Next Slot", MENU_COMMAND, "F9", 0},
    {0, MENU_STATE, "", MENU_SEPARATOR, nullptr, 0},
    {ID_STATE_SLOT_0 + 0, MENU_STATE, "Slot &0", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 1, MENU_STATE, "Slot &1", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 2, MENU_STATE, "Slot &2", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 3, MENU_STATE, "Slot &3", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 4, MENU_STATE, "Slot &4", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 5, MENU_STATE, "Slot &5", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 6, MENU_STATE, "Slot &6", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 7, MENU_STATE, "Slot &7", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 8, MENU_STATE, "Slot &8", MENU_RADIO, nullptr, GROUP_SLOT},
    {ID_STATE_SLOT_0 + 9, MENU_STATE, "Slot &9", MENU_RADIO, nullptr, GROUP_SLOT},

    {MENU_VIDEO, 0, "&Video", MENU_POPUP, nullptr, 0},
    {ID_VIDEO_SIZE_1 + 0, MENU_VIDEO, "Window size &1x", MENU_RADIO, nullptr, GROUP_SIZE},
    {ID_VIDEO_SIZE_1 + 1, MENU_VIDEO, "Window size &2x", MENU_RADIO, nullptr, GROUP_SIZE},
    {ID_VIDEO_SIZE_1 + 2, MENU_VIDEO, "Window size &3x", MENU_RADIO, nullptr, GROUP_SIZE},
    {ID_VIDEO_SIZE_1 + 3, MENU_VIDEO, "Window size &4x", MENU_RADIO, nullptr, GROUP_SIZE},
    {ID_VIDEO_SIZE_1 + 4, MENU_VIDEO, "Window size &5x", MENU_RADIO, nullptr, GROUP_SIZE},
    {ID_VIDEO_SIZE_1 + 5, MENU_VIDEO, "Window size &6x", MENU_RADIO, nullptr, GROUP_SIZE},
    {0, MENU_VIDEO, "", MENU_SEPARATOR, nullptr, 0},
    {ID_VIDEO_FIXED + 0, MENU_VIDEO, "&Fixed window size", MENU_RADIO, nullptr, GROUP_SCALE_MODE},
    {ID_VIDEO_FIXED + 1, MENU_VIDEO, "&Stretch to window", MENU_RADIO, nullptr, GROUP_SCALE_MODE},
    {ID_VIDEO_FIXED + 2, MENU_VIDEO, "Keep &aspect ratio", MENU_RADIO, nullptr, GROUP_SCALE_MODE},
    {ID_VIDEO_FIXED + 3, MENU_VIDEO, "&Integer scale to window", MENU_RADIO, nullptr, GROUP_SCALE_MODE},
    {ID_VIDEO_SMOOTH, MENU_VIDEO, "&Smooth stretch/filtering", MENU_CHECK, nullptr, 0},
    {0, MENU_VIDEO, "", MENU_SEPARATOR, nullptr, 0},
    {ID_VIDEO_FULLSCREEN, MENU_VIDEO, "&Fullscreen", MENU_CHECK, "F11 / Alt+Enter", 0},

    {MENU_AUDIO, 0, "&Audio", MENU_POPUP, nullptr, 0},
    {ID_AUDIO_WAVEOUT, MENU_AUDIO, "&WaveOut", MENU_CHECK, nullptr, 0},
    {0, MENU_AUDIO, "", MENU_SEPARATOR, nullptr, 0},
    {MENU_ADPCM_CODEC, MENU_AUDIO, "ADPCM: emulate buggy encoder codec", MENU_POPUP, nullptr, 0},
    {ID_AUDIO_CODEC_AUTO + 0, MENU_ADPCM_CODEC, "&Auto: Miraculum only", MENU_RADIO, nullptr, GROUP_CODEC},
    {ID_AUDIO_CODEC_AUTO + 1, MENU_ADPCM_CODEC, "&Off", MENU_RADIO, nullptr, GROUP_CODEC},
    {ID_AUDIO_CODEC_AUTO + 2, MENU_ADPCM_CODEC, "&On", MENU_RADIO, nullptr, GROUP_CODEC},
    {ID_AUDIO_CLICK_SUPPRESSION, MENU_AUDIO, "ADPCM: suppress channel reset clicks", MENU_CHECK, nullptr, 0},
    {0, MENU_AUDIO, "", MENU_SEPARATOR, nullptr, 0},
    {ID_AUDIO_SPEED_1 + 0, MENU_AUDIO, "CD-ROM speed: &1x", MENU_RADIO, nullptr, GROUP_SPEED},
    {ID_AUDIO_SPEED_1 + 1, MENU_AUDIO, "CD-ROM speed: &2x", MENU_RADIO, nullptr, GROUP_SPEED},
    {ID_AUDIO_SPEED_1 + 2, MENU_AUDIO, "CD-ROM speed: &4x", MENU_RADIO, nullptr, GROUP_SPEED},
    {ID_AUDIO_SPEED_1 + 3, MENU_AUDIO, "CD-ROM speed: &8x", MENU_RADIO, nullptr, GROUP_SPEED},
    {ID_AUDIO_SPEED_1 + 4, MENU_AUDIO, "CD-ROM speed: 1&6x", MENU_RADIO, nullptr, GROUP_SPEED},
    {ID_AUDIO_SEEK_DELAY, MENU_AUDIO, "PC-FX SEEK status / audio start delay", MENU_CHECK, nullptr, 0},

    {MENU_INPUT, 0, "&Input", MENU_POPUP, nullptr, 0},
    {ID_INPUT_CONTROLLERS, MENU_INPUT, "&Configure Controllers...", MENU_COMMAND, nullptr, 0},
    {ID_INPUT_HOTKEYS, MENU_INPUT, "Configure &Hotkeys...", MENU_COMMAND, nullptr, 0},
    {ID_INPUT_GAMEPAD, MENU_INPUT, "Enable &gamepad input", MENU_CHECK, nullptr, 0},
    {0, MENU_INPUT, "", MENU_SEPARATOR, nullptr, 0},
    {ID_INPUT_PORT1_PAD, MENU_INPUT, "Port 1: &Pad", MENU_RADIO, nullptr, GROUP_PORT1},
    {ID_INPUT_PORT1_MOUSE, MENU_INPUT, "Port 1: &Mouse", MENU_RADIO, nullptr, GROUP_PORT1},

    {MENU_HELP, 0, "&Help", MENU_POPUP, nullptr, 0},
    {ID_HELP_ABOUT, MENU_HELP, "&About", MENU_COMMAND, nullptr, 0},
};

// The count is worked out here because the header declares the array without a size, so other
// files cannot apply sizeof to it.
const size_t MENU_ITEM_COUNT = sizeof MENU_ITEMS / sizeof MENU_ITEMS[0];
// menu_sync writes one entry per row into MenuState's arrays without a bounds check, so a longer
// table has to stop the build until those arrays grow too.
static_assert(sizeof MENU_ITEMS / sizeof MENU_ITEMS[0] <= 128, "MenuState holds 128 items");

// A linear search that returns the first match, so ids other than 0 need to be unique. Id 0 is
// refused up front because all separators share it and the search would otherwise return the first
// of them.
int menu_index_of(int32_t id) {
  if (id == 0) return -1;
  for (size_t i = 0; i < MENU_ITEM_COUNT; i++)
    if (MENU_ITEMS[i].id == id) return int(i);
  return -1;
}

// Modes 0 and 1 pick their own console and any other value picks Auto. The ids do not follow the
// order on screen, where Auto comes first but has the highest id, 212.
int32_t menu_mode_id(uint32_t mode) {
  return mode == 0 ? ID_SYSTEM_MODE_PCFX : mode == 1 ? ID_SYSTEM_MODE_PCFXGA : ID_SYSTEM_MODE_AUTO;
}

// Scale n maps to id 299 + n, so 3 gives 302. Scales of 1 or less select 1x and those above 5
// select 6x, so one size is ticked whatever value is stored.
int32_t menu_size_id(int32_t scale) {
  if (scale <= 1) return ID_VIDEO_SIZE_1;
  if (scale <= 5) return ID_VIDEO_SIZE_1 - 1 + scale;
  return ID_VIDEO_SIZE_1 + 5;
}

// Values outside 1 to 3 select the fixed mode, the same fallback as in layout_scaling, so the tick
// agrees with the layout used.
int32_t menu_scale_mode_id(int32_t mode) { return mode >= 1 && mode <= 3 ? ID_VIDEO_FIXED + mode : ID_VIDEO_FIXED; }

// Modes 1 and 2 give Off and On; 0 and any unknown value give Auto.
int32_t menu_codec_id(uint32_t mode) {
  return mode == 2 ? ID_AUDIO_CODEC_AUTO + 2 : mode == 1 ? ID_AUDIO_CODEC_AUTO + 1 : ID_AUDIO_CODEC_AUTO;
}

// A speed that the menu does not offer is shown as the next higher one: 3 ticks 4x, 5 ticks 8x,
// and anything above 8 ticks 16x. Below 2, zero and negatives included, it ticks 1x.
int32_t menu_speed_id(int32_t speed) {
  if (speed < 2) return ID_AUDIO_SPEED_1;
  if (speed == 2) return ID_AUDIO_SPEED_1 + 1;
  if (speed <= 4) return ID_AUDIO_SPEED_1 + 2;
  if (speed <= 8) return ID_AUDIO_SPEED_1 + 3;
  return ID_AUDIO_SPEED_1 + 4;
}

// The inverse of menu_speed_id for the five offered speeds: id 373 is entry 3, which is 8. The
// range test keeps the index inside the array, and an id outside the range gives 2.
int32_t menu_speed_of_id(int32_t id) {
  static constexpr int32_t SPEEDS[5] = {1, 2, 4, 8, 16};
  return id >= ID_AUDIO_SPEED_1 && id <= ID_AUDIO_SPEED_1 + 4 ? SPEEDS[id - ID_AUDIO_SPEED_1] : 2;
}

// The whole state is rebuilt on each call: all ticks are cleared first, then set from the
// arguments. A radio that was selected before therefore loses its tick without the old choice
// being remembered. The function only fills the state; passing it on to the real menu is left to
// the caller.
void menu_sync(const AppSettings &settings, bool running, bool fullscreen, bool gamepad_enabled,
               MenuState &state) {
  for (size_t i = 0; i < MENU_ITEM_COUNT; i++) {
    state.checked[i] = false;
    // Labels are the only rows that start disabled. Popups and separators count as enabled too.
    state.enabled[i] = MENU_ITEMS[i].kind != MENU_LABEL;
  }
  // An id that has no row is ignored, so this never writes at index -1.
  auto check = [&state](int32_t id, bool on) {
    int index = menu_index_of(id);
    if (index >= 0) state.checked[index] = on;
  };
  check(menu_mode_id(settings.system_mode), true);
  check(ID_SYSTEM_HUC6273, settings.huc6273_enabled);
  // Each patch has its own bit, and a non-zero result converts to true. A value of 5 (4 + 1) ticks
  // the short intro and the auto-launch but not the English menus.
  check(ID_SYSTEM_PATCH_SHORT_INTRO, settings.bios_patch_bits & 1);
  check(ID_SYSTEM_PATCH_ENGLISH, settings.bios_patch_bits & 2);
  check(ID_SYSTEM_PATCH_AUTO_LAUNCH, settings.bios_patch_bits & 4);
  check(ID_VIDEO_SMOOTH, settings.scaling.smooth);
  check(ID_VIDEO_FULLSCREEN, fullscreen);
  // No setting stands behind this item, so it is ticked on every synchronisation.
  check(ID_AUDIO_WAVEOUT, true);
  check(ID_AUDIO_CLICK_SUPPRESSION, settings.adpcm_click_suppression);
  check(ID_AUDIO_SEEK_DELAY, settings.seek_audio_delay);
  check(ID_INPUT_GAMEPAD, gamepad_enabled);
  // The text before the number takes 14 characters and a 32-bit int at most 11, so with the
  // terminator 26 of the 32 bytes are enough.
  char label[32];
  std::snprintf(label, sizeof label, "Current slot: %d", int(settings.save_slot));
  state.slot_label = label;
  // Slot ids are computed by addition, so an unchecked slot could reach another item: slot 40
  // would give 300, the 1x window size. Outside 0 to 9 no slot is ticked, though the label still
  // shows the number.
  if (settings.save_slot >= 0 && settings.save_slot <= 9) check(ID_STATE_SLOT_0 + settings.save_slot, true);
  check(menu_size_id(settings.scaling.scale), true);
  check(menu_scale_mode_id(settings.scaling.mode), true);
  check(menu_codec_id(settings.adpcm_buggy_mode), true);
  // The index is used here without a test for -1, so this id must keep its row in the table. This
  // is the only enable state that depends on whether something is running.
  state.enabled[menu_index_of(ID_FILE_SWAP_PHYSICAL_CD)] = running;
  check(menu_speed_id(settings.cdrom_speed), true);
  // Only device 1 selects the mouse; every other value shows as the pad.
  check(settings.port1_device == 1 ? ID_INPUT_PORT1_MOUSE : ID_INPUT_PORT1_PAD, true);
}

// Works through the text one character at a time: "Save && &Exit_now" becomes "Save & _Exit__now".
// The text must not be null.
std::string menu_underscore_text(const char *text) {
  std::string out;
  for (const char *p = text; *p; p++) {
    // The doubled "&" has to be tested before the single one, or it would turn into two mnemonic
    // marks. Reading p[1] stays in bounds because at the last character it is the terminator.
    if (*p == '&' && p[1] == '&') {
      out += '&';
      p++;
    } else if (*p == '&') {
      out += '_';
    } else if (*p == '_') {
      out += "__";
    } else {
      out += *p;
    }
  }
  return out;
}

// The "&" marks stay in the text, so Soft Reset gives "&Soft Reset", a tab and "F5". Without a
// shortcut no tab is added.
std::string menu_full_text(const MenuItem &item) {
  std::string text = item.text;
  if (item.shortcut) text += std::string("\t") + item.shortcut;
  return text;
}
