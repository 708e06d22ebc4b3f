// The modal file chooser for opening one existing file, with name filters.
#pragma once

#include <string>

// A filter row: its display name and its patterns, separated by semicolons ("*.cue;*.chd").
struct PlatformFileFilter {
  const char *name;
  const char *patterns;
};

// Whether a file name matches one of the semicolon-separated patterns, without regard to case
// ("Game.CUE" matches "*.cue"); "*.*" matches every name, as on Windows.
bool platform_file_filter_matches(const char *patterns, const char *file_name);

// Runs the chooser over the main window; the chosen file's path, or empty when cancelled.
std::string platform_choose_file(const char *title, const PlatformFileFilter *filters, int filter_count);
