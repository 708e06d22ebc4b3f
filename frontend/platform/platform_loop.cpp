// The toolkit's start-up and the event pump that the application's own main loop drives.
#include "frontend/platform/platform_loop.h"

#include <gtk/gtk.h>

#include <cstdio>

namespace {

int init_result = -1;  // -1 not tried, 0 failed, 1 ready

gboolean wait_timeout_fired(gpointer fired) {
  *static_cast<bool *>(fired) = true;
  return G_SOURCE_REMOVE;
}

}  // namespace

// The toolkit's libraries keep one-time allocations (type registries, font caches, the display
// connection) until the process ends; the leak checker of sanitizer builds is told to ignore them.
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\nleak:libpango\nleak:libcairo.so\nleak:libfontconfig.so\n"
         "leak:libharfbuzz.so\nleak:libX11.so\nleak:libxkbcommon.so\nleak:libatk\n"
         "leak:libgdk_pixbuf\nleak:libdbus\nleak:libSDL2\nleak:libepoxy.so\nleak:libgmodule\n";
}

bool platform_init() {
  if (init_result >= 0) return init_result == 1;
  if (!gtk_init_check(nullptr, nullptr)) {
    const char *display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Torvane: cannot open the display %s\n", display ? display : "(DISPLAY is not set)");
    init_result = 0;
    return false;
  }
  init_result = 1;
  return true;
}

bool platform_is_initialised() { return init_result == 1; }

void platform_pump_events() {
  if (init_result != 1) return;
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

void platform_wait_for_input(int timeout_ms) {
  if (init_result != 1) return;
  bool fired = false;
  guint source = g_timeout_add(guint(timeout_ms > 0 ? timeout_ms : 0), wait_timeout_fired, &fired);
  g_main_context_iteration(nullptr, TRUE);
  if (!fired) g_source_remove(source);
  platform_pump_events();
}

void platform_run_until(const bool *done) {
  if (init_result != 1) return;
  while (!*done) g_main_context_iteration(nullptr, TRUE);
}
