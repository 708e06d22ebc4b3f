// The main window's menu bar, built from the application's menu table.
#include "frontend/platform/platform_menu.h"

#include <cstring>
#include <string>
#include <vector>

#include "frontend/platform/gtk_internal.h"

namespace {

struct MenuEntry {
  int id;
  PlatformMenuKind kind;
  GtkWidget *item;
  GtkWidget *label;   // the text part, for relabelling
  GtkWidget *submenu; // popups only
  bool checked;       // the state the application set; the toolkit's own toggling is undone
};

std::vector<MenuEntry> entries;
void (*command_sink)(int id);
void (*menu_loop_sink)(bool open);
int open_menus;

MenuEntry *find_entry(int id) {
  for (MenuEntry &e : entries)
    if (e.id == id && e.kind != PLATFORM_MENU_SEPARATOR) return &e;
  return nullptr;
}

// "&File" -> "_File": the toolkit marks mnemonics with an underscore, so literal underscores double.
std::string mnemonic_text(const char *text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; i++) {
    char c = text[i];
    if (c == '&' && i + 1 < length && text[i + 1] == '&') {
      out += '&';
      i++;
    } else if (c == '&') {
      out += '_';
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

void on_item_activate(GtkMenuItem *item, gpointer data) {
  int index = GPOINTER_TO_INT(data);
  if (index < 0 || size_t(index) >= entries.size()) return;
  MenuEntry &e = entries[size_t(index)];
  if (e.kind == PLATFORM_MENU_CHECK || e.kind == PLATFORM_MENU_RADIO) {
    // The toolkit has already flipped the mark; the application decides the state in its sync.
    g_signal_handlers_block_by_func(item, gpointer(on_item_activate), data);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
    g_signal_handlers_unblock_by_func(item, gpointer(on_item_activate), data);
  }
  if (command_sink) command_sink(e.id);
}

void on_menu_shown(GtkWidget *, gpointer) {
  if (open_menus++ == 0 && menu_loop_sink) menu_loop_sink(true);
}

void on_menu_hidden(GtkWidget *, gpointer) {
  if (open_menus <= 0) return;
  if (--open_menus == 0 && menu_loop_sink) menu_loop_sink(false);
}

GtkWidget *item_child(const char *text, const char *shortcut, GtkWidget **label_out) {
  const char *tab = text ? strchr(text, '\t') : nullptr;
  size_t length = text ? (tab ? size_t(tab - text) : strlen(text)) : 0;
  const char *shown_shortcut = shortcut ? shortcut : (tab ? tab + 1 : nullptr);
  GtkWidget *label = gtk_label_new_with_mnemonic(mnemonic_text(text ? text : "", length).c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  *label_out = label;
  if (!shown_shortcut || !*shown_shortcut) return label;
  GtkWidget *box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
  GtkWidget *accel = gtk_label_new(shown_shortcut);
  gtk_style_context_add_class(gtk_widget_get_style_context(accel), "accelerator");
  gtk_widget_set_sensitive(accel, FALSE);
  gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(box), accel, FALSE, FALSE, 0);
  return box;
}

GtkWidget *container_for(int parent, GtkWidget *bar) {
  if (parent == 0) return bar;
  for (MenuEntry &e : entries)
    if (e.kind == PLATFORM_MENU_POPUP && e.id == parent) return e.submenu;
  return nullptr;
}

}  // namespace

GtkWidget *menu_bar_build(const PlatformMenuItem *items, int count, void (*command)(int id),
                          void (*menu_loop)(bool open)) {
  menu_bar_forget();
  command_sink = command;
  menu_loop_sink = menu_loop;
  GtkWidget *bar = gtk_menu_bar_new();
  entries.reserve(size_t(count > 0 ? count : 0));
  for (int i = 0; i < count; i++) {
    const PlatformMenuItem &row = items[i];
    GtkWidget *shell = container_for(row.parent, bar);
    if (!shell) continue;  // a row whose popup is not (yet) in the table
    MenuEntry e{row.id, row.kind, nullptr, nullptr, nullptr, false};
    switch (row.kind) {
      case PLATFORM_MENU_SEPARATOR: e.item = gtk_separator_menu_item_new(); break;
      case PLATFORM_MENU_CHECK:
      case PLATFORM_MENU_RADIO:
        e.item = gtk_check_menu_item_new();
        gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(e.item), row.kind == PLATFORM_MENU_RADIO);
        break;
      default: e.item = gtk_menu_item_new(); break;
    }
    if (row.kind != PLATFORM_MENU_SEPARATOR) {
      GtkWidget *child = item_child(row.text, row.parent == 0 ? nullptr : row.shortcut, &e.label);
      gtk_label_set_mnemonic_widget(GTK_LABEL(e.label), e.item);
      gtk_container_add(GTK_CONTAINER(e.item), child);
    }
    if (row.kind == PLATFORM_MENU_POPUP) {
      e.submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(e.item), e.submenu);
      g_signal_connect(e.submenu, "show", G_CALLBACK(on_menu_shown), nullptr);
      g_signal_connect(e.submenu, "hide", G_CALLBACK(on_menu_hidden), nullptr);
    } else if (row.kind != PLATFORM_MENU_SEPARATOR) {
      g_signal_connect(e.item, "activate", G_CALLBACK(on_item_activate), GINT_TO_POINTER(int(entries.size())));
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), e.item);
    entries.push_back(e);
  }
  gtk_widget_show_all(bar);
  return bar;
}

void menu_bar_forget() {
  entries.clear();
  open_menus = 0;
  command_sink = nullptr;
  menu_loop_sink = nullptr;
}

void platform_menu_set_checked(int id, bool checked) {
  MenuEntry *e = find_entry(id);
  if (!e || (e->kind != PLATFORM_MENU_CHECK && e->kind != PLATFORM_MENU_RADIO)) return;
  e->checked = checked;
  gpointer data = GINT_TO_POINTER(int(e - entries.data()));
  g_signal_handlers_block_by_func(e->item, gpointer(on_item_activate), data);
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(e->item), checked);
  g_signal_handlers_unblock_by_func(e->item, gpointer(on_item_activate), data);
}

void platform_menu_set_enabled(int id, bool enabled) {
  if (MenuEntry *e = find_entry(id)) gtk_widget_set_sensitive(e->item, enabled);
}

void platform_menu_set_text(int id, const char *text) {
  MenuEntry *e = find_entry(id);
  if (!e || !text) return;
  const char *tab = strchr(text, '\t');
  gtk_label_set_text_with_mnemonic(GTK_LABEL(e->label), mnemonic_text(text, tab ? size_t(tab - text) : strlen(text)).c_str());
}

bool platform_menu_is_checked(int id) {
  MenuEntry *e = find_entry(id);
  return e && e->checked;
}

bool platform_menu_is_enabled(int id) {
  MenuEntry *e = find_entry(id);
  return e && gtk_widget_get_sensitive(e->item);
}

int platform_menu_depth() { return open_menus; }
