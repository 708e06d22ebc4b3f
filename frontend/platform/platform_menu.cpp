// The main window's menu bar, built from the application's menu table.
#include "frontend/platform/platform_menu.h"

#include <vector>

#include "frontend/menu.h"
#include "frontend/platform/gtk_internal.h"

namespace {

// Turns a table of menu rows into GTK widgets and keeps one entry per row built, in table order.
// Clicks travel from GTK through the activate handler to the command callback, while marks,
// sensitivity and text come back through the apply and set functions. A click on a check or radio
// item therefore changes nothing lasting by itself: its mark is put back, and only the
// application's next update moves it. The build must run before the setters have any effect, and
// it replaces the callbacks and entries of an earlier bar.
struct MenuEntry {
  int32_t id;
  MenuKind kind;
  int table_index;    // position in the table, as the menu state indexes it
  GtkWidget *item;
  GtkWidget *label;   // the text part, for relabelling
  GtkWidget *submenu; // popups only
  bool checked;       // the state the application set; the toolkit's own toggling is undone
};

// An entry's index here is also the data of its activate handler, so entries may not be reordered
// or removed singly while the bar lives.
std::vector<MenuEntry> entries;
void (*command_sink)(int32_t id);
void (*menu_loop_sink)(bool open);
int open_menus;

bool has_mark(MenuKind kind) { return kind == MENU_CHECK || kind == MENU_RADIO; }

// Id 0 finds nothing, and when an id occurs twice the first row wins. The pointer holds only until
// the entries are rebuilt or cleared.
MenuEntry *find_entry(int32_t id) {
  if (id == 0) return nullptr;
  for (MenuEntry &e : entries)
    if (e.id == id && e.kind != MENU_SEPARATOR) return &e;
  return nullptr;
}

void on_item_activate(GtkMenuItem *item, gpointer data) {
  int index = GPOINTER_TO_INT(data);
  // An activation arriving after the entries were cleared ends here.
  if (index < 0 || size_t(index) >= entries.size()) return;
  MenuEntry &e = entries[size_t(index)];
  if (has_mark(e.kind)) {
    // The toolkit has already flipped the mark; the application decides the state in its sync.
    g_signal_handlers_block_by_func(item, gpointer(on_item_activate), data);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    g_signal_handlers_unblock_by_func(item, gpointer(on_item_activate), data);
  }
  if (command_sink) command_sink(e.id);
}

// Counts nested menus, so only the change from 0 to 1 reports opening: a popup and then its
// submenu take the count to 2 with one call.
void on_menu_shown(GtkWidget *, gpointer) {
  if (open_menus++ == 0 && menu_loop_sink) menu_loop_sink(true);
}

void on_menu_hidden(GtkWidget *, gpointer) {
  // A menu hidden after the count was reset must not drive it below zero.
  if (open_menus <= 0) return;
  if (--open_menus == 0 && menu_loop_sink) menu_loop_sink(false);
}

// The item's text with its mnemonic, and right of it the shortcut text, shown only.
GtkWidget *item_child(const MenuItem &row, GtkWidget **label_out) {
  GtkWidget *label = gtk_label_new_with_mnemonic(menu_underscore_text(row.text ? row.text : "").c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  *label_out = label;
  // The bar's own entries show no shortcut, even if the row has one.
  if (row.parent == 0 || !row.shortcut || !*row.shortcut) return label;
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
  GtkWidget *accel = gtk_label_new(row.shortcut);
  gtk_style_context_add_class(gtk_widget_get_style_context(accel), "accelerator");
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), accel, FALSE, FALSE, 0);
  return box;
}

// Searches only the entries built so far, so a popup's row must come before the rows inside it.
GtkWidget *container_for(int32_t parent, GtkWidget *bar) {
  if (parent == 0) return bar;
  for (MenuEntry &e : entries)
    if (e.kind == MENU_POPUP && e.id == parent) return e.submenu;
  return nullptr;
}

// Blocking matches on function and data together, so e must be the element inside entries, not a
// copy: its offset there rebuilds the data given at connection. Unblocked, setting the mark would
// send the item's command.
void set_mark(MenuEntry &e, bool checked) {
  e.checked = checked;
  gpointer data = GINT_TO_POINTER(int(&e - entries.data()));
  g_signal_handlers_block_by_func(e.item, gpointer(on_item_activate), data);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e.item), checked);
  g_signal_handlers_unblock_by_func(e.item, gpointer(on_item_activate), data);
}

}  // namespace

GtkWidget *menu_bar_build(const MenuItem *items, size_t count, void (*command)(int32_t id),
                          void (*menu_loop)(bool open)) {
  // Must come before the callbacks are stored, since it clears them too.
  menu_bar_forget();
  command_sink = command;
  menu_loop_sink = menu_loop;
  GtkWidget *bar = gtk_menu_bar_new();
  entries.reserve(count);
  for (size_t i = 0; i < count; i++) {
    const MenuItem &row = items[i];
    GtkWidget *shell = container_for(row.parent, bar);
    if (!shell) continue;  // a row whose popup is not in the table
    // The table position is kept apart from the entry index because skipped rows make them differ:
    // if row 3 is skipped, row 4 becomes entry 3.
    MenuEntry e{row.id, row.kind, int(i), nullptr, nullptr, nullptr, false};
    if (row.kind == MENU_SEPARATOR) {
      e.item = gtk_separator_menu_item_new();
    } else if (has_mark(row.kind)) {
      e.item = gtk_check_menu_item_new();
      gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(e.item), row.kind == MENU_RADIO);
    } else {
      e.item = gtk_menu_item_new();
    }
    if (row.kind != MENU_SEPARATOR) {
      gtk_container_add(GTK_CONTAINER(e.item), item_child(row, &e.label));
      gtk_label_set_mnemonic_widget(GTK_LABEL(e.label), e.item);
    }
    if (row.kind == MENU_LABEL) gtk_widget_set_sensitive(e.item, FALSE);
    if (row.kind == MENU_POPUP) {
      e.submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(e.item), e.submenu);
      g_signal_connect(e.submenu, "show", G_CALLBACK(on_menu_shown), nullptr);
      g_signal_connect(e.submenu, "hide", G_CALLBACK(on_menu_hidden), nullptr);
    } else if (row.kind != MENU_SEPARATOR && row.kind != MENU_LABEL) {
      // The size before the push below is the index this entry is about to get.
      g_signal_connect(e.item, "activate", G_CALLBACK(on_item_activate), GINT_TO_POINTER(int(entries.size())));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), e.item);
    entries.push_back(e);
  }
  gtk_widget_show_all(bar);
  return bar;
}

// Drops the records and callbacks only; the widgets are not destroyed here.
void menu_bar_forget() {
  entries.clear();
  open_menus = 0;
  command_sink = nullptr;
  menu_loop_sink = nullptr;
}

void platform_menu_apply(const MenuState &state) {
  constexpr int STATE_ITEMS = int(sizeof state.checked / sizeof state.checked[0]);
  for (MenuEntry &e : entries) {
    if (e.table_index < 0 || e.table_index >= STATE_ITEMS) continue;
    if (has_mark(e.kind) && e.checked != state.checked[e.table_index]) set_mark(e, state.checked[e.table_index]);
    // Labels are included, so the state's enable flag replaces the insensitivity they were built
    // with.
    if (e.kind != MENU_SEPARATOR && e.kind != MENU_POPUP) gtk_widget_set_sensitive(e.item, state.enabled[e.table_index]);
    // Set as plain text, so an underscore in the slot label is shown rather than read as a
    // mnemonic.
    if (e.id == ID_STATE_SLOT_LABEL) gtk_label_set_text(GTK_LABEL(e.label), state.slot_label.c_str());
  }
}

void platform_menu_set_checked(int32_t id, bool checked) {
  MenuEntry *e = find_entry(id);
  if (e && has_mark(e->kind)) set_mark(*e, checked);
}

void platform_menu_set_enabled(int32_t id, bool enabled) {
  if (MenuEntry *e = find_entry(id)) gtk_widget_set_sensitive(e->item, enabled);
}

void platform_menu_set_text(int32_t id, const char *text) {
  MenuEntry *e = find_entry(id);
  if (e && text && e->label) gtk_label_set_text_with_mnemonic(GTK_LABEL(e->label), menu_underscore_text(text).c_str());
}

bool platform_menu_is_checked(int32_t id) {
  MenuEntry *e = find_entry(id);
  return e && e->checked;
}

// Reads the item's own flag; an insensitive parent does not count.
bool platform_menu_is_enabled(int32_t id) {
  MenuEntry *e = find_entry(id);
  return e && gtk_widget_get_sensitive(e->item);
}

int platform_menu_depth() { return open_menus; }

bool platform_menu_bar_item_position(int32_t id, int *x, int *y) {
  MenuEntry *e = find_entry(id);
  if (!e || !gtk_widget_get_mapped(e->item)) return false;
  GtkWidget *toplevel = gtk_widget_get_toplevel(e->item);
  GdkWindow *window = gtk_widget_get_window(toplevel);
  if (!window) return false;
  int ox = 0, oy = 0, wx = 0, wy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  gtk_widget_translate_coordinates(e->item, toplevel, 0, 0, &wx, &wy);
  GtkAllocation a;
  gtk_widget_get_allocation(e->item, &a);
  // Window origin, offset in the window and half the size add up: 100 + 40 + 60 / 2 gives 170.
  if (x) *x = ox + wx + a.width / 2;
  if (y) *y = oy + wy + a.height / 2;
  return true;
}
