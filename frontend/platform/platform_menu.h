// The main window's menu bar, built from the application's menu table (frontend/menu.h); the
// application keeps the check, radio, enable and text states, this module only shows them.
#pragma once

#include <cstdint>

struct MenuState;

// Shows a synchronised state: every item's check or radio mark and enable state by its position
// in the table the bar was built from, and the slot label's text.
void platform_menu_apply(const MenuState &state);
// Single items by id (ignored for ids the bar does not have). Setting a state never sends the
// item's command.
void platform_menu_set_checked(int32_t id, bool checked);
void platform_menu_set_enabled(int32_t id, bool enabled);
void platform_menu_set_text(int32_t id, const char *text);
bool platform_menu_is_checked(int32_t id);
bool platform_menu_is_enabled(int32_t id);
// Number of menus open now (a submenu counts on top of its parent); 0 when none is.
int platform_menu_depth();
// The root-window position of a menu-bar entry's centre, for tests that click it; false when
// the bar does not show it.
bool platform_menu_bar_item_position(int32_t id, int *x, int *y);
