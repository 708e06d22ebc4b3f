// The command line: turns the program's arguments into the start options, used once at start-up.
#pragma once

#include <string>
#include <vector>

struct StartOptions {
  bool fullscreen_given = false;
  bool fullscreen = false;
  bool launchbox = false;
  bool boot_bios = false;
  bool mode_given = false;
  int mode = 0;  // 0 PC-FX, 1 PC-FXGA, 2 Auto
  bool gamepad_given = false;
  bool gamepad = false;
  bool show_help = false;
  bool audio_given = false;
  int audio_backend = 0;  // only 0 is accepted
  bool video_given = false;
  int video_backend = 1;  // only 1 is accepted
  bool fullscreen_mode_given = false;
  int fullscreen_mode = 0;  // 0 exclusive, 1 borderless
  std::string media_path;
};

// True when the argument is the name preceded by "--", "-" or "/", the name compared without
// regard to case.
bool cmdline_option_is(const char *argument, const char *name);
// The text after the "=" when the argument is the name preceded by "--", "-" or "/" and followed
// directly by "="; null otherwise.
const char *cmdline_option_value(const char *argument, const char *name);

// Parses the arguments after the program name, in order.
StartOptions cmdline_parse(const std::vector<std::string> &arguments);
StartOptions cmdline_parse(int argc, char **argv);
