// The command line: the first table of whole-word options, then the second table in its order.
#include "frontend/cmdline.h"

#include <strings.h>

#include <cstring>

namespace {

// The length of the "--", "-" or "/" prefix; 0 when there is none.
size_t cmdline_prefix_length(const char *argument) {
  // The double dash is tested first; otherwise "--bios" would lose only one dash and "-bios" would
  // match no name.
  if (argument[0] == '-' && argument[1] == '-') return 2;
  if (argument[0] == '-' || argument[0] == '/') return 1;
  return 0;
}

bool cmdline_starts_option(const std::string &argument) {
  return !argument.empty() && (argument[0] == '-' || argument[0] == '/');
}

bool cmdline_is_any(const char *argument, std::initializer_list<const char *> names) {
  for (const char *name : names)
    if (cmdline_option_is(argument, name)) return true;
  return false;
}

// The first table: options that are only ever whole words.
bool cmdline_first_table(const char *argument, StartOptions &options) {
  if (cmdline_is_any(argument, {"fullscreen", "fs"})) {
    options.fullscreen_given = true;
    options.fullscreen = true;
  } else if (cmdline_option_is(argument, "windowed")) {
    options.fullscreen_given = true;
    options.fullscreen = false;
  } else if (cmdline_option_is(argument, "launchbox")) {
    options.launchbox = true;
  } else if (cmdline_option_is(argument, "bios")) {
    options.boot_bios = true;
  } else if (cmdline_option_is(argument, "pcfx")) {
    options.mode_given = true;
    // The modes are 0 for pcfx and 1 for pcfxga or fxga; the second table adds 2 for auto.
    options.mode = 0;
  } else if (cmdline_is_any(argument, {"pcfxga", "fxga"})) {
    options.mode_given = true;
    options.mode = 1;
  } else {
    // Leaves the options untouched and lets the caller try the second table.
    return false;
  }
  return true;
}

}  // namespace

bool cmdline_option_is(const char *argument, const char *name) {
  size_t prefix = cmdline_prefix_length(argument);
  // The whole rest must match, in any letter case: "/FS" is the option "fs", but a bare "fs" has
  // no prefix and is not an option.
  return prefix != 0 && strcasecmp(argument + prefix, name) == 0;
}

const char *cmdline_option_value(const char *argument, const char *name) {
  size_t prefix = cmdline_prefix_length(argument);
  if (prefix == 0) return nullptr;
  size_t length = std::strlen(name);
  const char *rest = argument + prefix;
  // The "=" must follow the name directly, so "--cdrom" gives null while "--cdrom=/dev/sr0" gives
  // "/dev/sr0". A match over the full length means rest has at least that many characters, so
  // rest[length] is at worst the terminator.
  if (strncasecmp(rest, name, length) != 0 || rest[length] != '=') return nullptr;
  // Points into the argument itself, so it lives only as long as that string. "--load=" gives an
  // empty string, not null, and still counts as a match.
  return rest + length + 1;
}

StartOptions cmdline_parse(const std::vector<std::string> &arguments) {
  StartOptions options;
  size_t count = arguments.size();
  for (size_t i = 0; i < count; i++) {
    const char *argument = arguments[i].c_str();
    bool has_next = i + 1 < count;
    // Options apply from left to right, so with "--fullscreen --windowed" the later one wins.
    if (cmdline_starts_option(arguments[i]) && cmdline_first_table(argument, options)) continue;
    const char *value = nullptr;
    if (cmdline_option_is(argument, "auto")) {
      options.mode_given = true;
      options.mode = 2;
    } else if (cmdline_is_any(argument, {"gamepad", "xinput"})) {
      options.gamepad_given = true;
      options.gamepad = true;
    } else if (cmdline_is_any(argument, {"no-gamepad", "no-xinput"})) {
      options.gamepad_given = true;
      options.gamepad = false;
    } else if (cmdline_is_any(argument, {"help", "h", "?"})) {
      options.show_help = true;
    } else if ((value = cmdline_option_value(argument, "audio"))) {
      // An unknown value changes nothing, but the argument is still used up here and cannot end up
      // as the media path.
      if (strcasecmp(value, "waveout") == 0) {
        options.audio_given = true;
        options.audio_backend = 0;
      }
    } else if ((value = cmdline_option_value(argument, "video"))) {
      if (strcasecmp(value, "gdi") == 0) {
        options.video_given = true;
        options.video_backend = 1;
      }
    } else if ((value = cmdline_option_value(argument, "fullscreen-mode"))) {
      // The value form and the two whole-word options below set the same fields: 0 for exclusive,
      // 1 for borderless.
      if (strcasecmp(value, "exclusive") == 0 || strcasecmp(value, "real") == 0) {
        options.fullscreen_mode_given = true;
        options.fullscreen_mode = 0;
      } else if (strcasecmp(value, "borderless") == 0 || strcasecmp(value, "desktop") == 0) {
        options.fullscreen_mode_given = true;
        options.fullscreen_mode = 1;
      }
    } else if (cmdline_option_is(argument, "exclusive-fullscreen")) {
      options.fullscreen_mode_given = true;
      options.fullscreen_mode = 0;
    } else if (cmdline_option_is(argument, "borderless-fullscreen")) {
      options.fullscreen_mode_given = true;
      options.fullscreen_mode = 1;
    } else if ((value = cmdline_option_value(argument, "physical-cd")) ||
               (value = cmdline_option_value(argument, "cdrom"))) {
      // The "cdrom:" prefix sets a device apart from a file path: "--cdrom=/dev/sr0" becomes
      // "cdrom:/dev/sr0".
      options.media_path = std::string("cdrom:") + value;
    } else if (cmdline_is_any(argument, {"physical-cd", "cdrom"})) {
      // Only "-" marks the next argument as an option here: device paths begin with "/".
      if (has_next && arguments[i + 1].compare(0, 1, "-") != 0) {
        // Advancing i uses up the device argument, so the loop does not read it again as an option
        // or path.
        options.media_path = "cdrom:" + arguments[++i];
      } else {
        // With no device given, as in "--cdrom --fs", the prefix stands alone and "--fs" is still
        // parsed in the next round.
        options.media_path = "cdrom:";
      }
    } else if ((value = cmdline_option_value(argument, "load"))) {
      options.media_path = value;
    } else if (cmdline_option_is(argument, "load") && has_next) {
      // The next argument is taken as it stands, even when it begins with a dash.
      options.media_path = arguments[++i];
    } else if (arguments[i] == "--" && has_next) {
      // Takes exactly one argument after "--", replacing any earlier path, and ignores everything
      // beyond it.
      options.media_path = arguments[i + 1];
      break;
    } else if (options.media_path.empty()) {
      // Only the first plain argument counts, and none once an option has set a path. A path such
      // as "/games/disc.cue" looks like an option but matches no name, so it also arrives here.
      options.media_path = arguments[i];
    }
  }
  return options;
}

StartOptions cmdline_parse(int argc, char **argv) {
  std::vector<std::string> arguments;
  // Starts at 1 because argv[0] holds the program's name.
  for (int i = 1; i < argc; i++) arguments.emplace_back(argv[i]);
  return cmdline_parse(arguments);
}
