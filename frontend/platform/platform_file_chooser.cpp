// The modal file chooser for opening one existing file, with name filters.
#include "frontend/platform/platform_file_chooser.h"

#include <fnmatch.h>

#include <cstring>

#include "frontend/platform/gtk_internal.h"
#include "frontend/platform/platform_loop.h"

namespace {

gboolean filter_accepts(const GtkFileFilterInfo *info, gpointer patterns) {
  const char *name = info->display_name ? info->display_name : info->filename;
  if (!name) return FALSE;
  const char *base = strrchr(name, '/');
  return platform_file_filter_matches(static_cast<const char *>(patterns), base ? base + 1 : name);
}

}  // namespace

bool platform_file_filter_matches(const char *patterns, const char *file_name) {
  if (!patterns || !file_name) return false;
  std::string pattern;
  for (const char *p = patterns;; p++) {
    if (*p == ';' || *p == '\0') {
      // "*.*" is every file, names without a dot included, as the Windows dialogs read it.
      if (pattern == "*.*" || pattern == "*") return true;
      if (!pattern.empty() && fnmatch(pattern.c_str(), file_name, FNM_CASEFOLD) == 0) return true;
      pattern.clear();
      if (*p == '\0') return false;
    } else {
      pattern += *p;
    }
  }
}

std::string platform_choose_file(const char *title, const PlatformFileFilter *filters, int filter_count) {
  if (!platform_is_initialised()) return std::string();
  GtkWidget *chooser = gtk_file_chooser_dialog_new(title, window_gtk_main(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                                   "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                                                   nullptr);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  // Opens in the working directory, as the Windows dialog does on its first use.
  gchar *cwd = g_get_current_dir();
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), cwd);
  g_free(cwd);
  for (int i = 0; i < filter_count; i++) {
    GtkFileFilter *filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, filters[i].name);
    gtk_file_filter_add_custom(filter, GtkFileFilterFlags(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               filter_accepts, g_strdup(filters[i].patterns), g_free);
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    if (gchar *path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      // The open action only accepts an existing file; a name typed in is checked once more.
      if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) chosen = path;
      g_free(path);
    }
  }
  gtk_widget_destroy(chooser);
  platform_pump_events();
  return chosen;
}
