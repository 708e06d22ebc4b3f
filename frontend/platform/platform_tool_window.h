// Small modal tool windows built from labels and push buttons at given positions (the
// configuration dialogs): a default button, Tab order by creation, and a key hook that sees every
// key before the toolkit's own handling.
#pragma once

#include <cstdint>

struct PlatformToolWindow;

// What the window reports; the calls come from inside its modal loop. Every pointer may be null.
struct PlatformToolEvents {
  void *context;
  void (*button)(void *context, int32_t id);  // clicked, or activated with Enter or Space
  // A key pressed in the window: its Win32 virtual-key code (generic for Shift, Control and Alt).
  // Return true to use it up; otherwise Tab moves the focus, Enter activates the focused button
  // or else the default button, Space the focused button.
  bool (*key_down)(void *context, uint32_t code);
  void (*close_requested)(void *context);  // the close button or Alt+F4
};

// A window of the given client size over the main window, not shown yet; null without a toolkit.
PlatformToolWindow *platform_tool_window_create(const char *title, int client_width, int client_height,
                                                const PlatformToolEvents &events);
void platform_tool_window_destroy(PlatformToolWindow *window);
// Controls at client coordinates, clipped to the client area. A heading is shown in bold.
void platform_tool_window_add_label(PlatformToolWindow *window, int x, int y, int width, int height,
                                    const char *text, bool heading);
// Buttons take the Tab order in which they are added; the default button is the one Enter
// activates while no button has the focus.
void platform_tool_window_add_button(PlatformToolWindow *window, int32_t id, int x, int y, int width, int height,
                                     const char *text, bool is_default);
void platform_tool_window_set_button_text(PlatformToolWindow *window, int32_t id, const char *text);
const char *platform_tool_window_button_text(PlatformToolWindow *window, int32_t id);
// The keyboard focus to the window itself (no button has it) or to a button; the window itself
// has it when first shown unless a button was asked for.
void platform_tool_window_focus_window(PlatformToolWindow *window);
void platform_tool_window_focus_button(PlatformToolWindow *window, int32_t id);
// The id of the button with the focus; -1 when none has it.
int32_t platform_tool_window_focused_button(PlatformToolWindow *window);
// Shows the window and runs its modal loop until *done is set: the main window is disabled
// meanwhile, then enabled and raised again. Returns early if the window is destroyed.
void platform_tool_window_run_modal(PlatformToolWindow *window, const bool *done);
