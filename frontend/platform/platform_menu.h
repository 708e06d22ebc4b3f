// The main window's menu bar, built from the application's menu table; the application keeps the
// check, radio, enable and text states, this module only shows them.
#pragma once

#include <cstdint>

enum PlatformMenuKind : uint8_t {
  PLATFORM_MENU_COMMAND,    // a plain item that sends its id
  PLATFORM_MENU_CHECK,      // an item with a check mark
  PLATFORM_MENU_RADIO,      // an item with a radio mark (one of a group the application keeps)
  PLATFORM_MENU_SEPARATOR,
  PLATFORM_MENU_POPUP,      // opens the items whose parent is its id
};

// One row of the menu table, in display order. Texts mark the mnemonic with "&" ("&&" is a plain
// ampersand); a text may carry its shortcut after a tab ("&Load State\tF7") instead of in
// `shortcut`. Shortcut texts are shown only: the application handles the keys itself.
struct PlatformMenuItem {
  int id;                // command id, or the popup's own id (unique among popups and items)
  int parent;            // the popup this row belongs to; 0 for the menu bar itself
  PlatformMenuKind kind;
  const char *text;      // null for separators
  const char *shortcut;  // may be null
};

// The states the application sets (ignored for ids the bar does not have). Setting a state never
// sends the item's command.
void platform_menu_set_checked(int id, bool checked);
void platform_menu_set_enabled(int id, bool enabled);
void platform_menu_set_text(int id, const char *text);
bool platform_menu_is_checked(int id);
bool platform_menu_is_enabled(int id);
// Number of menus open now (a submenu counts on top of its parent); 0 when none is.
int platform_menu_depth();
