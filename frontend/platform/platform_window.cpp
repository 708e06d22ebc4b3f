// The application's one top-level window: the picture area under an optional menu bar.
#include "frontend/platform/platform_window.h"

#include <gdk/gdkkeysyms.h>

#include "frontend/hotkeys.h"
#include "frontend/keys.h"
#include "frontend/platform/gtk_internal.h"
#include "frontend/platform/platform_keys.h"
#include "frontend/platform/platform_loop.h"

namespace {

// Keeps one top-level GTK window in the global win and turns its GTK signals into the
// application's event callbacks. Creation fills win, stacks the menu bar above the picture area
// and connects the handlers; showing the window is a separate call. Key, button and focus handlers
// keep the record of held keys up to date, and the area's draw signal hands over to video_paint.
// When the window is destroyed, by the application or by GTK, one handler resets win, after which
// the queries report no window and a new one can be created.
constexpr uint32_t VK_CODE_MBUTTON = 0x04;

// A null window means that no window exists. Creation starts from the zeroed state, so the first
// nonzero size the area gets counts as a change and is reported.
struct WindowState {
  GtkWidget *window;
  GtkWidget *menu_bar;
  GtkWidget *area;  // the client area: the picture is painted here
  PlatformWindowEvents events;
  // The first two follow GTK's events; fullscreen records what was last asked for.
  bool active, minimised, fullscreen;
  int client_width, client_height;  // last size reported
  // The windowed state that leaving fullscreen restores.
  int saved_x, saved_y, saved_width, saved_height;
  bool saved_menu_shown;
};

WindowState win;

// Uses the preferred height, which is known before the window is laid out, and gives 0 for a
// hidden bar. Callers add it to a client height to get the window height: 480 with a 25-pixel bar
// makes 505.
int menu_bar_height() {
  if (!win.menu_bar || !gtk_widget_get_visible(win.menu_bar)) return 0;
  int minimum = 0, natural = 0;
  gtk_widget_get_preferred_height(win.menu_bar, &minimum, &natural);
  return natural;
}

void on_menu_command(int32_t id) {
  if (win.events.command) win.events.command(id);
}

void on_menu_loop(bool open) {
  // An open menu takes the keyboard without taking the focus, so the window would miss the
  // releases of keys held meanwhile; they count as let go.
  if (open) platform_keys_clear();
  if (win.events.menu_loop) win.events.menu_loop(open);
}

gboolean on_key_press(GtkWidget *, GdkEventKey *event, gpointer) {
  bool alt = (event->state & GDK_MOD1_MASK) != 0;
  // Closes the window even where no window manager turns Alt+F4 into a close request.
  if (alt && event->keyval == GDK_KEY_F4) {
    if (win.events.close_requested) win.events.close_requested();
    else platform_window_destroy();
    return TRUE;
  }
  uint32_t code = keys_code_from_event(event);
  if (code == 0) return FALSE;
  // X repeats keys as presses without releases in between, so a key already held is a repeat.
  bool first_press = !platform_key_held(code);
  // Comes after the held test above, or each press would look like a repeat, and before the
  // callback, so the press is already recorded when the application reacts. The release handler
  // passes the hardware key code alone, so that is what pairs a release with its press.
  keys_note_press(event->hardware_keycode, code);
  if (!win.events.key_down) return FALSE;
  KeyPress press{platform_key_generic_code(code), first_press, alt, (event->state & GDK_CONTROL_MASK) != 0};
  return win.events.key_down(press) ? TRUE : FALSE;
}

gboolean on_key_release(GtkWidget *, GdkEventKey *event, gpointer) {
  keys_note_release(event->hardware_keycode);
  return FALSE;
}

// GDK numbers the buttons 1 left, 2 middle and 3 right; others give 0.
uint32_t button_code(guint button) {
  switch (button) {
    case 1: return VK_CODE_LBUTTON;
    case 2: return VK_CODE_MBUTTON;
    case 3: return VK_CODE_RBUTTON;
    default: return 0;
  }
}

gboolean on_button_press(GtkWidget *, GdkEventButton *event, gpointer) {
  // GDK sends a double or triple click as extra events on top of the ordinary presses; those are
  // skipped.
  if (event->type == GDK_BUTTON_PRESS) keys_note_button(button_code(event->button), true);
  return FALSE;
}

gboolean on_button_release(GtkWidget *, GdkEventButton *event, gpointer) {
  keys_note_button(button_code(event->button), false);
  return FALSE;
}

gboolean on_focus_in(GtkWidget *, GdkEventFocus *, gpointer) {
  win.active = true;
  if (win.events.activated) win.events.activated(true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget *, GdkEventFocus *, gpointer) {
  win.active = false;
  // Releases now go to another window, so keys still down would stay held. This is done before the
  // application is told.
  platform_keys_clear();
  if (win.events.activated) win.events.activated(false);
  return FALSE;
}

gboolean on_window_state(GtkWidget *, GdkEventWindowState *event, gpointer) {
  // The event also comes for other state changes, such as fullscreen, so the callback runs only
  // when the iconified bit differs from the last one seen.
  bool minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (minimised != win.minimised) {
    win.minimised = minimised;
    if (win.events.minimised) win.events.minimised(minimised);
  }
  return FALSE;
}

void on_area_size(GtkWidget *, GdkRectangle *allocation, gpointer) {
  // GTK can allocate the same size again; the application hears of real changes.
  if (allocation->width == win.client_width && allocation->height == win.client_height) return;
  win.client_width = allocation->width;
  win.client_height = allocation->height;
  if (win.events.resized) win.events.resized(win.client_width, win.client_height);
}

gboolean on_area_draw(GtkWidget *area, cairo_t *cr, gpointer) {
  video_paint(cr, gtk_widget_get_allocated_width(area), gtk_widget_get_allocated_height(area));
  return TRUE;
}

gboolean on_delete(GtkWidget *, GdkEvent *, gpointer) {
  // A disabled window (a tool window is open over it) takes no input, its close button included,
  // as on Windows; the window manager may still offer it.
  if (!gtk_widget_get_sensitive(win.window)) return TRUE;
  if (win.events.close_requested) win.events.close_requested();
  else platform_window_destroy();
  return TRUE;
}

void on_destroyed(GtkWidget *, gpointer) {
  menu_bar_forget();
  platform_keys_clear();
  // Drops the callbacks along with the widget pointers, so nothing more is reported, and
  // platform_window_create accepts a new window.
  win = WindowState{};
}

}  // namespace

GtkWindow *window_gtk_main() { return win.window ? GTK_WINDOW(win.window) : nullptr; }
GtkWidget *window_gtk_picture_area() { return win.area; }

bool platform_window_create(const char *title, int client_width, int client_height,
                            const MenuItem *menu, size_t menu_count, const PlatformWindowEvents &events) {
  if (!platform_is_initialised() || win.window) return false;
  win = WindowState{};
  win.events = events;
  win.active = false;
  win.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  platform_window_set_title(title ? title : "");
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  win.menu_bar = menu_bar_build(menu, menu_count, on_menu_command, on_menu_loop);
  gtk_box_pack_start(GTK_BOX(box), win.menu_bar, FALSE, FALSE, 0);
  win.area = gtk_drawing_area_new();
  // A drawing area receives no button events unless its mask asks for them.
  gtk_widget_add_events(win.area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK);
  gtk_box_pack_start(GTK_BOX(box), win.area, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(win.window), box);
  // Has to be set before gtk_widget_show_all, which would otherwise show the empty bar.
  if (menu_count == 0) gtk_widget_set_no_show_all(win.menu_bar, TRUE);
  // platform_window_show shows the window widget alone, so its content is made visible here. This
  // also has to precede the default size, since menu_bar_height counts the bar only while it is
  // visible.
  gtk_widget_show_all(box);
  if (menu_count == 0) gtk_widget_hide(win.menu_bar);
  gtk_window_set_default_size(GTK_WINDOW(win.window), client_width, client_height + menu_bar_height());

  g_signal_connect(win.window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(win.window, "key-release-event", G_CALLBACK(on_key_release), nullptr);
  g_signal_connect(win.window, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(win.window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
  g_signal_connect(win.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(win.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(win.window, "destroy", G_CALLBACK(on_destroyed), nullptr);
  g_signal_connect(win.area, "size-allocate", G_CALLBACK(on_area_size), nullptr);
  g_signal_connect(win.area, "draw", G_CALLBACK(on_area_draw), nullptr);
  // Connected to the area rather than the window, so clicks on the menu bar are not recorded as
  // held buttons.
  g_signal_connect(win.area, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(win.area, "button-release-event", G_CALLBACK(on_button_release), nullptr);
  return true;
}

void platform_window_destroy() {
  if (win.window) gtk_widget_destroy(win.window);  // the destroy handler forgets everything
}

bool platform_window_exists() { return win.window != nullptr; }

void platform_window_show() {
  if (!win.window) return;
  gtk_widget_show(win.window);
  gtk_window_present(GTK_WINDOW(win.window));
}

void platform_window_raise() {
  if (win.window) gtk_window_present(GTK_WINDOW(win.window));
}

void platform_window_set_title(const char *title) {
  if (!win.window || !title) return;
  if (g_utf8_validate(title, -1, nullptr)) {
    gtk_window_set_title(GTK_WINDOW(win.window), title);
    return;
  }
  // The repaired title is a new string; GTK keeps its own copy, so this one is freed here.
  gchar *shown = g_utf8_make_valid(title, -1);
  gtk_window_set_title(GTK_WINDOW(win.window), shown);
  g_free(shown);
}

void platform_window_set_client_size(int width, int height) {
  if (!win.window) return;
  // GTK refuses to resize a window to less than 1 pixel.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  gtk_window_resize(GTK_WINDOW(win.window), width, height + menu_bar_height());
}

void platform_window_client_size(int *width, int *height) {
  int w = 0, h = 0;
  if (win.area && gtk_widget_get_realized(win.area)) {
    w = gtk_widget_get_allocated_width(win.area);
    h = gtk_widget_get_allocated_height(win.area);
  }
  if (width) *width = w;
  if (height) *height = h;
}

void platform_window_client_origin(int *x, int *y) {
  int ox = 0, oy = 0;
  // The drawing area has its own GDK window, so this origin already lies below the menu bar.
  if (win.area && gtk_widget_get_realized(win.area)) gdk_window_get_origin(gtk_widget_get_window(win.area), &ox, &oy);
  if (x) *x = ox;
  if (y) *y = oy;
}

// When it returns false, *x and *y are left as they were. Otherwise they can be negative or beyond
// the client size, and either pointer may be null.
bool platform_window_cursor_position(int *x, int *y) {
  if (!win.area || !gtk_widget_get_realized(win.area)) return false;
  GdkWindow *window = gtk_widget_get_window(win.area);
  GdkSeat *seat = gdk_display_get_default_seat(gdk_window_get_display(window));
  GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return false;
  int px = 0, py = 0;
  gdk_window_get_device_position(window, pointer, &px, &py, nullptr);
  if (x) *x = px;
  if (y) *y = py;
  return true;
}

void platform_window_show_menu_bar(bool shown) {
  if (!win.menu_bar) return;
  // Keeps a later gtk_widget_show_all from bringing a hidden bar back. The window itself is not
  // resized here, so the picture area gains or loses the bar's height.
  gtk_widget_set_no_show_all(win.menu_bar, !shown);
  gtk_widget_set_visible(win.menu_bar, shown);
}

bool platform_window_menu_bar_shown() { return win.menu_bar && gtk_widget_get_visible(win.menu_bar); }

void platform_window_set_fullscreen(bool fullscreen) {
  // A repeated request must stop here: it would overwrite the saved windowed state with the
  // fullscreen one.
  if (!win.window || fullscreen == win.fullscreen) return;
  GtkWindow *window = GTK_WINDOW(win.window);
  if (fullscreen) {
    gtk_window_get_position(window, &win.saved_x, &win.saved_y);
    gtk_window_get_size(window, &win.saved_width, &win.saved_height);
    win.saved_menu_shown = platform_window_menu_bar_shown();
    GdkRectangle monitor_area{0, 0, 0, 0};
    GdkWindow *gdk_window = gtk_widget_get_window(win.window);
    GdkDisplay *display = gtk_widget_get_display(win.window);
    // Before the window has a GDK window the primary monitor is used, and failing that the first
    // one. If none is found the rectangle stays empty and placing by hand is skipped.
    GdkMonitor *monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_geometry(monitor, &monitor_area);
    platform_window_show_menu_bar(false);
    gtk_window_set_decorated(window, FALSE);
    // Placed by hand as well as asked of the window manager, so that fullscreen works without one.
    if (monitor_area.width > 0 && monitor_area.height > 0) {
      gtk_window_move(window, monitor_area.x, monitor_area.y);
      gtk_window_resize(window, monitor_area.width, monitor_area.height);
    }
    gtk_window_fullscreen(window);
    win.fullscreen = true;
  } else {
    gtk_window_unfullscreen(window);
    gtk_window_set_decorated(window, TRUE);
    platform_window_show_menu_bar(win.saved_menu_shown);
    gtk_window_move(window, win.saved_x, win.saved_y);
    // The saved size includes the menu bar, so it is set directly; platform_window_set_client_size
    // would add the bar's height again and turn 505 into 530.
    gtk_window_resize(window, win.saved_width, win.saved_height);
    win.fullscreen = false;
  }
}

bool platform_window_is_fullscreen() { return win.fullscreen; }

void platform_window_set_enabled(bool enabled) {
  // Besides blocking input, this makes on_delete ignore close requests.
  if (win.window) gtk_widget_set_sensitive(win.window, enabled);
}

bool platform_window_is_enabled() { return win.window && gtk_widget_get_sensitive(win.window); }
bool platform_window_is_active() { return win.active; }
bool platform_window_is_minimised() { return win.minimised; }
