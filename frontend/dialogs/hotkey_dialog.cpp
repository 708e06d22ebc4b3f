// "Configure Hotkeys": the key that opens the media dialog.
#include "frontend/dialogs/hotkey_dialog.h"

#include <cstdint>

#include "frontend/dialogs/key_capture.h"
#include "frontend/keys.h"
#include "frontend/platform/platform_tool_window.h"
#include "frontend/settings.h"

namespace {

// Lets the user replace the one key held in app_settings.open_game_key, which the callbacks change
// directly while the dialog is open. The key field arms a capture, the next press is classified
// and stored, and the capturing flag decides whether on_key takes a press or lets it through. OK
// saves the settings; the other ways out restore the value copied at the start.
constexpr int CLIENT_WIDTH = 430, CLIENT_HEIGHT = 165;
constexpr int32_t ID_KEY = 2100, ID_OK = 2110, ID_DEFAULTS = 2111, ID_CANCEL = 2112;
constexpr uint32_t DEFAULT_OPEN_GAME_KEY = 121;  // F10
constexpr uint32_t VK_CODE_ESCAPE = 0x1B;

constexpr const char *TEXT_CAPTION = "Configure Hotkeys";
constexpr const char *TEXT_FRONTEND_ONLY = "These hotkeys are frontend-only. They do not change PC-FX pad mappings.";
constexpr const char *TEXT_OPEN_GAME = "Open new game - keyboard:";
constexpr const char *TEXT_PRESS_A_KEY = "Press a key...";

struct HotkeyDialog {
  PlatformToolWindow *window;
  bool done;
  bool cancelled;
  // While set, the next key press goes to the field, Enter, Tab and Escape included.
  bool capturing;
  uint32_t saved;  // the hotkey as it was when the dialog opened
};

// Takes the text from the setting, so the setting must be updated first.
void show_key(HotkeyDialog &d) {
  char name[64];
  hostinput_key_name(app_settings.open_game_key, name, sizeof name);
  platform_tool_window_set_button_text(d.window, ID_KEY, name);
}

void on_button(void *context, int32_t id) {
  auto &d = *static_cast<HotkeyDialog *>(context);
  switch (id) {
    case ID_KEY:
      // A second click while waiting merely repeats the prompt; the stored key stays until a press
      // replaces it.
      d.capturing = true;
      platform_tool_window_set_button_text(d.window, ID_KEY, TEXT_PRESS_A_KEY);
      platform_tool_window_focus_window(d.window);
      break;
    case ID_DEFAULTS:
      // Disarmed so that the next key press does not replace the default just restored.
      d.capturing = false;
      app_settings.open_game_key = DEFAULT_OPEN_GAME_KEY;
      show_key(d);
      break;
    case ID_OK: d.done = true; break;
    case ID_CANCEL: d.cancelled = d.done = true; break;
    default: break;
  }
}

bool on_key(void *context, uint32_t code) {
  auto &d = *static_cast<HotkeyDialog *>(context);
  // Outside a capture Escape cancels the whole dialog; during one it only ends the capture.
  if (!d.capturing) {
    if (code != VK_CODE_ESCAPE) return false;  // Tab, Enter and Space work the buttons
    d.cancelled = d.done = true;
    return true;
  }
  switch (key_capture_classify(code)) {
    case KEY_CAPTURE_KEEP: break;
    // Zero means no key, and hotkey_action never matches it.
    case KEY_CAPTURE_CLEAR: app_settings.open_game_key = 0; break;
    case KEY_CAPTURE_TAKE: app_settings.open_game_key = code; break;
  }
  d.capturing = false;
  show_key(d);
  return true;
}

void on_close(void *context) {
  auto &d = *static_cast<HotkeyDialog *>(context);
  d.cancelled = d.done = true;
}

}  // namespace

bool dialog_hotkeys_run() {
  // The last member keeps the old hotkey for the restore below.
  HotkeyDialog d{nullptr, false, false, false, app_settings.open_game_key};
  PlatformToolEvents events{&d, on_button, on_key, on_close};
  d.window = platform_tool_window_create(TEXT_CAPTION, CLIENT_WIDTH, CLIENT_HEIGHT, events);
  if (!d.window) return false;
  PlatformToolWindow *w = d.window;
  platform_tool_window_add_label(w, 12, 12, 400, 20, TEXT_FRONTEND_ONLY, false);
  platform_tool_window_add_label(w, 12, 48, 180, 20, TEXT_OPEN_GAME, false);
  char name[64];
  hostinput_key_name(app_settings.open_game_key, name, sizeof name);
  platform_tool_window_add_button(w, ID_KEY, 210, 44, 170, 24, name, false);
  platform_tool_window_add_button(w, ID_DEFAULTS, 110, 90, 90, 26, "Defaults", false);
  platform_tool_window_add_button(w, ID_OK, 210, 90, 90, 26, "OK", true);
  platform_tool_window_add_button(w, ID_CANCEL, 310, 90, 90, 26, "Cancel", false);
  platform_tool_window_run_modal(w, &d.done);
  platform_tool_window_destroy(w);
  // Also taken when the loop ends without a callback having set done.
  if (d.cancelled || !d.done) {
    app_settings.open_game_key = d.saved;
    return false;
  }
  settings_save();
  return true;
}
