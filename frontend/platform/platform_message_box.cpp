// Modal message boxes over the main window, each also written to stderr as "caption: text".
#include "frontend/platform/platform_message_box.h"

#include <cstdio>

#include "frontend/platform/gtk_internal.h"
#include "frontend/platform/platform_loop.h"

namespace {

// The toolkit needs UTF-8; texts holding file names from another encoding get replacements.
gchar *displayable(const char *text) { return g_utf8_make_valid(text ? text : "", -1); }

}  // namespace

void platform_message_box(const char *caption, const char *text, PlatformBoxIcon icon) {
  std::fprintf(stderr, "%s: %s\n", caption ? caption : "", text ? text : "");
  std::fflush(stderr);
  if (!platform_is_initialised()) return;
  GtkMessageType type = icon == PLATFORM_BOX_ERROR     ? GTK_MESSAGE_ERROR
                        : icon == PLATFORM_BOX_WARNING ? GTK_MESSAGE_WARNING
                                                       : GTK_MESSAGE_INFO;
  gchar *shown_text = displayable(text);
  gchar *shown_caption = displayable(caption);
  GtkWindow *owner = window_gtk_main();
  GtkWidget *box = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, GTK_BUTTONS_OK, "%s", shown_text);
  gtk_window_set_title(GTK_WINDOW(box), shown_caption);
  if (!owner) gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  g_free(shown_text);
  g_free(shown_caption);
  platform_pump_events();
}
