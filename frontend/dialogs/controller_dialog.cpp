// "Configure Controllers": both players' fourteen keys, captured one at a time from the keyboard.
#include "frontend/dialogs/controller_dialog.h"

#include <cstdint>

#include "frontend/dialogs/key_capture.h"
#include "frontend/keymap.h"
#include "frontend/keys.h"
#include "frontend/platform/platform_tool_window.h"
#include "frontend/settings.h"

namespace {

// Edits both players' keys in place: a click on a field starts a capture, the next key press goes
// through key_capture_classify into the live key map, and the field then shows the result.
// dialog_controllers_run copies the keys before the window opens, builds the fields and blocks in
// the modal loop, while the callbacks share one ControllerDialog through their context pointer and
// end the loop by setting done. An ending other than OK writes the copy back, so the maps need no
// separate draft.
constexpr int CLIENT_WIDTH = 545, CLIENT_HEIGHT = 520;
constexpr int32_t ID_KEY_FIRST = 1000;  // 1000-1013 player 1, 1014-1027 player 2
constexpr int32_t ID_OK = 2000, ID_DEFAULTS = 2001, ID_CANCEL = 2002;
constexpr int KEY_FIELDS = KEYMAP_PLAYERS * KEYMAP_BUTTONS;
constexpr uint32_t VK_CODE_ESCAPE = 0x1B;

constexpr const char *TEXT_CAPTION = "Configure Controllers";
constexpr const char *TEXT_HELP =
    "Click a keyboard field, then press the replacement key. Delete clears a field. Escape cancels capture.";
constexpr const char *TEXT_GAMEPADS = "Gamepads use a fixed default mapping; toggle them from the Input menu.";
constexpr const char *TEXT_PLAYER_1 = "Player 1 Keyboard";
constexpr const char *TEXT_PLAYER_2 = "Player 2 Keyboard";
constexpr const char *TEXT_PRESS_A_KEY = "Press a key...";

struct ControllerDialog {
  PlatformToolWindow *window;
  // The modal loop gets this flag by address; setting it is how a callback closes the dialog.
  bool done;
  bool cancelled;
  int capture_player;  // -1 while no field waits for a key
  int capture_index;
  uint32_t saved[KEYMAP_PLAYERS][KEYMAP_BUTTONS];  // the keys as they were when the dialog opened
};

// Packs player and button into one id, undone in on_button by division and remainder: player 1,
// index 2 (both from 0) gives 1000 + 14 + 2 = 1016.
int32_t field_id(int player, int index) { return ID_KEY_FIRST + player * KEYMAP_BUTTONS + index; }

void show_key(ControllerDialog &d, int player, int index) {
  char name[64];
  hostinput_key_name(hostinput_keymap_get(player, index), name, sizeof name);
  platform_tool_window_set_button_text(d.window, field_id(player, index), name);
}

// Reads the field's text back from the key map, so a new key must be stored before this call to be
// shown. With no capture pending it only resets the indexes to -1.
void end_capture(ControllerDialog &d) {
  if (d.capture_player >= 0) show_key(d, d.capture_player, d.capture_index);
  d.capture_player = d.capture_index = -1;
}

void on_button(void *context, int32_t id) {
  auto &d = *static_cast<ControllerDialog *>(context);
  if (id >= ID_KEY_FIRST && id < ID_KEY_FIRST + KEY_FIELDS) {
    // A second field clicked while one waits: the first shows its key again.
    end_capture(d);
    d.capture_player = (id - ID_KEY_FIRST) / KEYMAP_BUTTONS;
    d.capture_index = (id - ID_KEY_FIRST) % KEYMAP_BUTTONS;
    platform_tool_window_set_button_text(d.window, id, TEXT_PRESS_A_KEY);
    platform_tool_window_focus_window(d.window);
  } else if (id == ID_DEFAULTS) {
    // Ended first, so that a key pressed afterwards cannot overwrite one of the defaults.
    end_capture(d);
    hostinput_keymap_defaults();
    for (int p = 0; p < KEYMAP_PLAYERS; p++)
      for (int i = 0; i < KEYMAP_BUTTONS; i++) show_key(d, p, i);
  } else if (id == ID_OK) {
    d.done = true;
  } else if (id == ID_CANCEL) {
    d.cancelled = d.done = true;
  }
}

// Returns true when the key is used up here and false to leave it to the window's own handling.
bool on_key(void *context, uint32_t code) {
  auto &d = *static_cast<ControllerDialog *>(context);
  if (d.capture_player < 0) {
    if (code != VK_CODE_ESCAPE) return false;  // Tab, Enter and Space work the buttons
    d.cancelled = d.done = true;
    return true;
  }
  switch (key_capture_classify(code)) {
    case KEY_CAPTURE_KEEP: break;
    case KEY_CAPTURE_CLEAR: hostinput_keymap_set(d.capture_player, d.capture_index, 0); break;
    case KEY_CAPTURE_TAKE: hostinput_keymap_set(d.capture_player, d.capture_index, code); break;
  }
  // Runs for all three results: a kept key replaces the prompt just as a new one does.
  end_capture(d);
  return true;
}

void on_close(void *context) {
  auto &d = *static_cast<ControllerDialog *>(context);
  d.cancelled = d.done = true;
}

void build(ControllerDialog &d) {
  PlatformToolWindow *w = d.window;
  platform_tool_window_add_label(w, 12, 10, 620, 20, TEXT_HELP, false);
  platform_tool_window_add_label(w, 12, 31, 620, 20, TEXT_GAMEPADS, false);
  platform_tool_window_add_label(w, 135, 58, 140, 20, TEXT_PLAYER_1, true);
  platform_tool_window_add_label(w, 340, 58, 140, 20, TEXT_PLAYER_2, true);
  char name[64];
  for (int i = 0; i < KEYMAP_BUTTONS; i++) {
    // Rows are 25 apart, from y = 88 to 88 + 25 * 13 = 413, above the bottom buttons at 446.
    int y = 88 + 25 * i;
    platform_tool_window_add_label(w, 12, y, 110, 20, hostinput_button_name(i), false);
    for (int p = 0; p < KEYMAP_PLAYERS; p++) {
      hostinput_key_name(hostinput_keymap_get(p, i), name, sizeof name);
      platform_tool_window_add_button(w, field_id(p, i), p == 0 ? 135 : 340, y - 1, 160, 23, name, false);
    }
  }
  platform_tool_window_add_button(w, ID_DEFAULTS, 230, 446, 90, 26, "Defaults", false);
  platform_tool_window_add_button(w, ID_OK, 330, 446, 90, 26, "OK", true);
  platform_tool_window_add_button(w, ID_CANCEL, 430, 446, 90, 26, "Cancel", false);
}

}  // namespace

bool dialog_controllers_run() {
  ControllerDialog d{nullptr, false, false, -1, -1, {}};
  // Must come before any edit, since captures and Defaults change the live map directly.
  for (int p = 0; p < KEYMAP_PLAYERS; p++)
    for (int i = 0; i < KEYMAP_BUTTONS; i++) d.saved[p][i] = hostinput_keymap_get(p, i);
  // Holds the address of d, which stays on this stack frame until the window has been destroyed.
  PlatformToolEvents events{&d, on_button, on_key, on_close};
  d.window = platform_tool_window_create(TEXT_CAPTION, CLIENT_WIDTH, CLIENT_HEIGHT, events);
  if (!d.window) return false;
  build(d);
  platform_tool_window_run_modal(d.window, &d.done);
  platform_tool_window_destroy(d.window);
  // A loop that returns with done still false counts as a cancel.
  if (d.cancelled || !d.done) {
    for (int p = 0; p < KEYMAP_PLAYERS; p++)
      for (int i = 0; i < KEYMAP_BUTTONS; i++) hostinput_keymap_set(p, i, d.saved[p][i]);
    return false;
  }
  settings_save();
  return true;
}
