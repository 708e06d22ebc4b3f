// Small modal tool windows built from labels and push buttons at given positions.
#include "frontend/platform/platform_tool_window.h"

#include <gdk/gdkkeysyms.h>

#include <vector>

#include "frontend/platform/gtk_internal.h"
#include "frontend/platform/platform_keys.h"
#include "frontend/platform/platform_loop.h"
#include "frontend/platform/platform_window.h"

// Builds a fixed-size GTK dialog, runs it in a nested main loop and passes clicks, keys and close
// requests to the owner's callbacks. The owner creates the window, adds controls, runs it until
// its own done flag is set, then destroys it. The GTK handlers get the PlatformToolWindow as their
// data pointer, so it has to outlive both the GTK window and the modal loop. If GTK destroys the
// window first, the widget pointers and button list are cleared, which ends the loop and leaves
// later calls nothing to act on.
struct PlatformToolWindow {
  GtkWidget *window;  // null once destroyed
  GtkWidget *fixed;
  int client_width, client_height;
  PlatformToolEvents events;
  struct Button {
    int32_t id;
    GtkWidget *widget;
  };
  std::vector<Button> buttons;
  GList *focus_chain;  // the buttons in the order they were added
  int32_t focus_id;    // the button to focus when shown; -1 for the window itself
};

namespace {

// With duplicate ids the button added first wins. Gives null for an unknown id, and also once the
// window is destroyed, because on_destroyed empties the list.
GtkWidget *find_button(PlatformToolWindow *tw, int32_t id) {
  for (const PlatformToolWindow::Button &b : tw->buttons)
    if (b.id == id) return b.widget;
  return nullptr;
}

// Keeps a control inside the client area, so the window keeps the size it was given.
bool clip(const PlatformToolWindow *tw, int x, int y, int &width, int &height) {
  // A corner outside the client area rejects the control; otherwise the size is cut to what is
  // left. With a client width of 200, x = 150 and width = 80, the width becomes 50. A size of zero
  // or less is rejected at the end.
  if (x < 0 || y < 0 || x >= tw->client_width || y >= tw->client_height) return false;
  if (width > tw->client_width - x) width = tw->client_width - x;
  if (height > tw->client_height - y) height = tw->client_height - y;
  return width > 0 && height > 0;
}

// Runs before GTK's own key handling, so returning TRUE keeps a key from moving the focus or
// activating a button. Alt+F4 is used up even without a close handler, and a key with code 0 goes
// to GTK unreported.
gboolean on_key_press(GtkWidget *, GdkEventKey *event, gpointer data) {
  auto *tw = static_cast<PlatformToolWindow *>(data);
  if ((event->state & GDK_MOD1_MASK) && event->keyval == GDK_KEY_F4) {
    if (tw->events.close_requested) tw->events.close_requested(tw->events.context);
    return TRUE;
  }
  uint32_t code = platform_key_generic_code(keys_code_from_event(event));
  if (code && tw->events.key_down && tw->events.key_down(tw->events.context, code)) return TRUE;
  return FALSE;
}

gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
  auto *tw = static_cast<PlatformToolWindow *>(data);
  if (tw->events.close_requested) tw->events.close_requested(tw->events.context);
  return TRUE;  // the owner destroys the window when it is done with it
}

// The modal loop tests window to notice the destruction, so clearing it here ends the loop.
void on_destroyed(GtkWidget *, gpointer data) {
  auto *tw = static_cast<PlatformToolWindow *>(data);
  tw->window = nullptr;
  tw->fixed = nullptr;
  tw->buttons.clear();
}

// Turns the widget back into its id. The callback runs while the list is being walked, so it must
// not add buttons or destroy the window; ending the dialog is left to the done flag.
void on_clicked(GtkButton *button, gpointer data) {
  auto *tw = static_cast<PlatformToolWindow *>(data);
  for (const PlatformToolWindow::Button &b : tw->buttons)
    if (b.widget == GTK_WIDGET(button) && tw->events.button) tw->events.button(tw->events.context, b.id);
}

}  // namespace

PlatformToolWindow *platform_tool_window_create(const char *title, int client_width, int client_height,
                                                const PlatformToolEvents &events) {
  if (!platform_is_initialised()) return nullptr;
  auto *tw = new PlatformToolWindow{nullptr, nullptr, client_width, client_height, events, {}, nullptr, -1};
  tw->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(tw->window), title ? title : "");
  gtk_window_set_type_hint(GTK_WINDOW(tw->window), GDK_WINDOW_TYPE_HINT_DIALOG);
  // A window that cannot be resized takes its size from its content, so the size request on fixed
  // below decides the client size.
  gtk_window_set_resizable(GTK_WINDOW(tw->window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(tw->window), TRUE);
  if (GtkWindow *owner = window_gtk_main()) {
    gtk_window_set_transient_for(GTK_WINDOW(tw->window), owner);
    gtk_window_set_position(GTK_WINDOW(tw->window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  tw->fixed = gtk_fixed_new();
  gtk_widget_set_size_request(tw->fixed, client_width, client_height);
  gtk_container_add(GTK_CONTAINER(tw->window), tw->fixed);
  g_signal_connect(tw->window, "key-press-event", G_CALLBACK(on_key_press), tw);
  g_signal_connect(tw->window, "delete-event", G_CALLBACK(on_delete), tw);
  g_signal_connect(tw->window, "destroy", G_CALLBACK(on_destroyed), tw);
  return tw;
}

void platform_tool_window_destroy(PlatformToolWindow *tw) {
  if (!tw) return;
  // Runs on_destroyed, which writes to tw, so it has to come before the delete.
  if (tw->window) gtk_widget_destroy(tw->window);
  g_list_free(tw->focus_chain);
  delete tw;
  platform_pump_events();
}

void platform_tool_window_add_label(PlatformToolWindow *tw, int x, int y, int width, int height, const char *text,
                                    bool heading) {
  if (!tw || !tw->window || !clip(tw, x, y, width, height)) return;
  GtkWidget *label = gtk_label_new(text ? text : "");
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  // A size request is a minimum, so without shortening a long text would make the label wider than
  // asked.
  gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  if (heading) {
    PangoAttrList *attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    gtk_label_set_attributes(GTK_LABEL(label), attributes);
    pango_attr_list_unref(attributes);
  }
  gtk_widget_set_size_request(label, width, height);
  gtk_fixed_put(GTK_FIXED(tw->fixed), label, x, y);
}

void platform_tool_window_add_button(PlatformToolWindow *tw, int32_t id, int x, int y, int width, int height,
                                     const char *text, bool is_default) {
  if (!tw || !tw->window || !clip(tw, x, y, width, height)) return;
  GtkWidget *button = gtk_button_new_with_label(text ? text : "");
  // The caption is plain text; a long key name shortens instead of widening the button.
  if (GtkWidget *label = gtk_bin_get_child(GTK_BIN(button))) gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
  gtk_widget_set_size_request(button, width, height);
  gtk_fixed_put(GTK_FIXED(tw->fixed), button, x, y);
  g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), tw);
  tw->buttons.push_back({id, button});
  // GTK would otherwise order Tab by position in the window; the whole chain is handed over again
  // after each button.
  tw->focus_chain = g_list_append(tw->focus_chain, button);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(tw->fixed), tw->focus_chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (is_default) {
    // GTK takes a button as the window's default only if it is marked as able to be one, so this
    // comes first.
    gtk_widget_set_can_default(button, TRUE);
    gtk_window_set_default(GTK_WINDOW(tw->window), button);
  }
}

void platform_tool_window_set_button_text(PlatformToolWindow *tw, int32_t id, const char *text) {
  if (!tw) return;
  if (GtkWidget *button = find_button(tw, id)) gtk_button_set_label(GTK_BUTTON(button), text ? text : "");
}

const char *platform_tool_window_button_text(PlatformToolWindow *tw, int32_t id) {
  GtkWidget *button = tw ? find_button(tw, id) : nullptr;
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
}

void platform_tool_window_focus_window(PlatformToolWindow *tw) {
  if (!tw) return;
  tw->focus_id = -1;
  if (tw->window) gtk_window_set_focus(GTK_WINDOW(tw->window), nullptr);
}

void platform_tool_window_focus_button(PlatformToolWindow *tw, int32_t id) {
  if (!tw) return;
  // Remembered even when no such button exists yet, because the modal run applies it after showing
  // the window.
  tw->focus_id = id;
  if (GtkWidget *button = find_button(tw, id)) gtk_widget_grab_focus(button);
}

int32_t platform_tool_window_focused_button(PlatformToolWindow *tw) {
  if (!tw || !tw->window) return -1;
  GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(tw->window));
  for (const PlatformToolWindow::Button &b : tw->buttons)
    if (b.widget == focus) return b.id;
  return -1;
}

// Each pass of the loop sleeps until GTK has something to handle and then tests *done, so the flag
// should be set by a callback that runs inside the loop. If it is already true on entry, the
// window is shown and hidden again without waiting.
void platform_tool_window_run_modal(PlatformToolWindow *tw, const bool *done) {
  if (!tw || !tw->window || !done) return;
  // The main window can be destroyed during the loop, so its existence is tested again before it
  // is enabled and raised.
  bool had_main = platform_window_exists();
  if (had_main) platform_window_set_enabled(false);
  gtk_window_set_modal(GTK_WINDOW(tw->window), TRUE);
  gtk_widget_show_all(tw->window);
  // Showing focuses the first button; as on Windows the window itself keeps the focus unless a
  // button was asked for, so Enter goes to the default button.
  if (tw->focus_id >= 0) platform_tool_window_focus_button(tw, tw->focus_id);
  else gtk_window_set_focus(GTK_WINDOW(tw->window), nullptr);
  gtk_window_present(GTK_WINDOW(tw->window));
  while (!*done && tw->window) g_main_context_iteration(nullptr, TRUE);
  if (tw->window) gtk_widget_hide(tw->window);
  if (had_main && platform_window_exists()) {
    platform_window_set_enabled(true);
    platform_window_raise();
  }
}
