// The menu bar as a table any window layer can build: ids, parents, texts, kinds, shortcut texts,
// and the check, radio, enable and label states that follow the settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct AppSettings;

enum MenuKind : uint8_t {
  MENU_POPUP,      // a menu of the bar or a submenu; its id is only for the table's parents
  MENU_COMMAND,    // sends its id
  MENU_CHECK,      // sends its id; shows a tick
  MENU_RADIO,      // sends its id; one of its group is selected
  MENU_SEPARATOR,  // id 0
  MENU_LABEL,      // grayed text, relabelled by the synchronisation
};

// Menus of the bar and the two submenus.
constexpr int32_t MENU_FILE = 1, MENU_SYSTEM = 2, MENU_STATE = 3, MENU_VIDEO = 4, MENU_AUDIO = 5;
constexpr int32_t MENU_INPUT = 6, MENU_HELP = 7, MENU_BIOS_PATCHES = 8, MENU_ADPCM_CODEC = 9;

// Command ids.
constexpr int32_t ID_FILE_OPEN = 100, ID_FILE_BOOT_BIOS = 101, ID_FILE_CLOSE = 102, ID_FILE_EXIT = 103;
constexpr int32_t ID_FILE_PHYSICAL_CD = 104, ID_FILE_SWAP_PHYSICAL_CD = 105;
constexpr int32_t ID_SYSTEM_SOFT_RESET = 200;
constexpr int32_t ID_SYSTEM_MODE_PCFX = 210, ID_SYSTEM_MODE_PCFXGA = 211, ID_SYSTEM_MODE_AUTO = 212;
constexpr int32_t ID_SYSTEM_HUC6273 = 213;
constexpr int32_t ID_SYSTEM_PATCH_SHORT_INTRO = 220, ID_SYSTEM_PATCH_ENGLISH = 221,
                  ID_SYSTEM_PATCH_AUTO_LAUNCH = 222;
constexpr int32_t ID_STATE_SLOT_LABEL = 250, ID_STATE_LOAD = 251, ID_STATE_SAVE = 252;
constexpr int32_t ID_STATE_PREVIOUS = 253, ID_STATE_NEXT = 254, ID_STATE_SLOT_0 = 260;
constexpr int32_t ID_VIDEO_SIZE_1 = 300;  // to 305 for 6x
constexpr int32_t ID_VIDEO_FIXED = 309;   // 309-312: the scale modes 0-3
constexpr int32_t ID_VIDEO_SMOOTH = 313, ID_VIDEO_FULLSCREEN = 314;
constexpr int32_t ID_AUDIO_WAVEOUT = 350;
constexpr int32_t ID_AUDIO_CODEC_AUTO = 360;  // 360-362: buggy-codec modes 0-2
constexpr int32_t ID_AUDIO_CLICK_SUPPRESSION = 363;
constexpr int32_t ID_AUDIO_SPEED_1 = 370;  // 370-374: 1x, 2x, 4x, 8x, 16x
constexpr int32_t ID_AUDIO_SEEK_DELAY = 375;
constexpr int32_t ID_INPUT_CONTROLLERS = 400, ID_INPUT_PORT1_PAD = 401, ID_INPUT_PORT1_MOUSE = 402;
constexpr int32_t ID_INPUT_GAMEPAD = 403, ID_INPUT_HOTKEYS = 404;
constexpr int32_t ID_HELP_ABOUT = 500;

struct MenuItem {
  int32_t id;
  int32_t parent;        // 0 for the menus of the bar
  const char *text;      // "&" marks the mnemonic
  MenuKind kind;
  const char *shortcut;  // shown right of the text; null for none
  int32_t group;         // radio group, 0 for none
};

// In the order the items appear, every parent before its children.
extern const MenuItem MENU_ITEMS[];
extern const size_t MENU_ITEM_COUNT;
// The position of an id in the table; -1 when missing (separators included).
int menu_index_of(int32_t id);

struct MenuState {
  bool checked[128];  // by position in the table; for radios, the selected one of its group
  bool enabled[128];
  std::string slot_label;  // "Current slot: %d"
};

// Sets every check, radio, enable state and the slot label from the settings.
void menu_sync(const AppSettings &settings, bool running, bool fullscreen, bool gamepad_enabled,
               MenuState &state);
// The radio id that each setting selects.
int32_t menu_mode_id(uint32_t mode);
int32_t menu_size_id(int32_t scale);
int32_t menu_scale_mode_id(int32_t mode);
int32_t menu_codec_id(uint32_t mode);
int32_t menu_speed_id(int32_t speed);
// The CD-ROM speed of ids 370-374.
int32_t menu_speed_of_id(int32_t id);
// The text with "&" mnemonics turned into "_" ones (an "_" of the text doubled), for toolkits that
// mark mnemonics that way.
std::string menu_underscore_text(const char *text);
// The text followed by a tab and the shortcut text, as the original program's menus held it.
std::string menu_full_text(const MenuItem &item);
