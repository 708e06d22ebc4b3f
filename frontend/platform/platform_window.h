// The application's one top-level window: the picture area under an optional menu bar, borderless
// fullscreen over its monitor, and the events the application's window logic reacts to.
#pragma once

#include <cstdint>

#include <cstddef>

struct KeyPress;
struct MenuItem;

// What the window reports; every pointer may be null. The calls come from inside the event pump.
struct PlatformWindowEvents {
  void (*command)(int32_t id);  // a menu item was chosen
  // A key pressed while the window has the focus: its Win32 virtual-key code (generic for Shift,
  // Control and Alt), whether this is the first press rather than an auto-repeat, and whether Alt
  // and Control are held. Return true when handled; an unhandled key gets the toolkit's default
  // handling (menu mnemonics with Alt, F10 opening the menu bar).
  bool (*key_down)(const KeyPress &press);
  void (*activated)(bool active);      // the window gained or lost the focus
  void (*minimised)(bool minimised);
  void (*resized)(int client_width, int client_height);
  // The close button, Alt+F4 or the window manager asked to close; the application decides and
  // calls platform_window_destroy. Without a handler the window is destroyed at once.
  void (*close_requested)();
  void (*menu_loop)(bool open);        // the first menu opened, or the last one closed
};

// Creates the window (not shown yet) with a client area of the given size under the menu bar
// built from the menu table (none for a count of 0).
// false when the toolkit is not initialised or a window already exists.
bool platform_window_create(const char *title, int client_width, int client_height,
                            const MenuItem *menu, size_t menu_count, const PlatformWindowEvents &events);
void platform_window_destroy();
bool platform_window_exists();
// Shows the window and asks for the focus.
void platform_window_show();
// Raises the window and gives it the focus again (after a dialog).
void platform_window_raise();
// Texts that are not valid UTF-8 (file names from another encoding) are shown with replacements.
void platform_window_set_title(const char *title);
void platform_window_set_client_size(int width, int height);
void platform_window_client_size(int *width, int *height);
// The client area's top-left corner in root-window coordinates.
void platform_window_client_origin(int *x, int *y);
// The pointer position relative to the client area, inside it or not; false without a window.
bool platform_window_cursor_position(int *x, int *y);
void platform_window_show_menu_bar(bool shown);
bool platform_window_menu_bar_shown();
// Borderless fullscreen over the monitor the window is on, without menu bar; leaving restores
// the position, size and menu bar the window had.
void platform_window_set_fullscreen(bool fullscreen);
bool platform_window_is_fullscreen();
// A disabled window takes no input (used while a modal tool window is open).
void platform_window_set_enabled(bool enabled);
bool platform_window_is_enabled();
bool platform_window_is_active();
bool platform_window_is_minimised();
