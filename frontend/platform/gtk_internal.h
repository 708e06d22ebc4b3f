// What the platform layer's modules share among themselves; included only inside this folder.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include <cstddef>

struct MenuItem;

// Keys (platform_keys.cpp): the Win32 virtual-key code of a key event, sided for the modifiers;
// 0 for keys that have none.
uint32_t keys_code_from_event(const GdkEventKey *event);
// A key's press and release, by the X key code: the release clears what the press set even when
// the key value differs between the two (a modifier let go in between, Num Lock on the keypad).
void keys_note_press(uint16_t hardware_keycode, uint32_t code);
void keys_note_release(uint16_t hardware_keycode);
void keys_note_button(uint32_t code, bool held);

// Menu bar (platform_menu.cpp): builds the bar from the table; commands and the open/close of the
// menus go to the two functions.
GtkWidget *menu_bar_build(const MenuItem *items, size_t count, void (*command)(int32_t id),
                          void (*menu_loop)(bool open));
void menu_bar_forget();

// Video output (platform_video.cpp): paints the picture area.
void video_paint(cairo_t *cr, int client_width, int client_height);

// The main window (platform_window.cpp), for the modal primitives: null when there is none.
GtkWindow *window_gtk_main();
GtkWidget *window_gtk_picture_area();
