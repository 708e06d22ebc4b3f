// Modal message boxes over the main window, each also written to stderr as "caption: text".
#pragma once

enum PlatformBoxIcon {
  PLATFORM_BOX_INFORMATION,
  PLATFORM_BOX_WARNING,
  PLATFORM_BOX_ERROR,
};

// Shows the box with an OK button and returns when it is dismissed. The caption and text are
// shown as they are (never read as a format or as markup). The stderr line comes first, so it is
// there even when no display is open, in which case nothing is shown.
void platform_message_box(const char *caption, const char *text, PlatformBoxIcon icon);
