// The headless runner's command line: every option checked, one-line errors naming the option.
#include "tools/headless/headless_options.h"

#include <charconv>
#include <cstring>

// Turns the argument list into a HeadlessOptions in one pass from left to right, stopping at the
// first error. Paths, modes, numbers and pad words may each be given once, while the timed pad and
// disc changes are appended to lists in the order given. The small parsers accept a text only as a
// whole, and fail builds the message and the false result together. Rules that join two options
// are checked after the loop, so the order of the options does not matter.
const char HEADLESS_USAGE_LINE[] = "usage: torvane-headless --bios PATH [options]\n";

const char HEADLESS_USAGE[] =
    "usage: torvane-headless --bios PATH [options]\n"
    "  --bios PATH           1 MB BIOS image, or a directory searched by the BIOS file names\n"
    "  --mode pcfx|pcfxga|auto   BIOS mode (default pcfx)\n"
    "  --frames N            frames to run (default 60)\n"
    "  --state-in FILE       load a state after power-on and reset, before the first frame\n"
    "  --state-out FILE      save a state after the last frame\n"
    "  --frame-out FILE.png  the last frame's picture\n"
    "  --frames-dir DIR      every K-th frame (frames 0, K, 2K, ...) as DIR/frame-NNNNNN.png\n"
    "  --every K             (with --frames-dir, default 1)\n"
    "  --audio-out FILE.wav  every frame's samples, 44,100 Hz 16-bit stereo\n"
    "  --pad0 WORD, --pad1 WORD        pad word (hexadecimal, 12 bits) held during the run\n"
    "  --pad0-at F:WORD, --pad1-at F:WORD  change it from frame F on (repeatable)\n"
    "  --media PATH          disc image (.cue .ccd .chd .toc .bin .iso .img), M3U list (.m3u),\n"
    "                        HuEXE program (.ex .exe) or the physical drive; default the BIOS alone\n"
    "  --srm FILE            backup-memory file: loaded before the first frame (when it exists),\n"
    "                        saved after the last\n"
    "  --disc N:F            put disc N (1 the first) of the loaded set in the drive before frame F\n"
    "                        (repeatable)\n"
    "  -h, --help            show this text\n"
    "A directory given as --bios is searched for these names, in this order:\n"
    "  pcfx:   pcfx.rom pcfxbios.bin pcfxv101.bin pcfx_bios.bin PCFX.ROM PCFXBIOS.BIN PCFXV101.BIN\n"
    "  pcfxga: pcfxga.rom pcfxga.bin PCFXGA.ROM PCFXGA.BIN\n"
    "  auto:   the pcfx names, then the pcfxga names (the pcfxga names first for a HuEXE\n"
    "          program or a game that wants the PC-FXGA BIOS)\n"
    "Pad words: bit 0 I, 1 II, 2 III, 3 IV, 4 V, 5 VI, 6 Select, 7 Run, 8 Up, 9 Right, 10 Down,\n"
    "  11 Left (so 0x80 holds Run, 0xC0 Select and Run).\n"
    "The run ends with a line frames=N cycles=C seconds=S fps=F realtime=X.\n"
    "Exit status: 0 success, 1 the machine or an output failed, 2 a bad command line.\n";

// The largest signed 32-bit value, 2147483647. The error texts below spell this limit out in
// digits, so they must change with it.
static constexpr int64_t MAX_FRAMES = 0x7FFFFFFF;
static constexpr uint32_t PAD_WORD_MASK = 0xFFF;  // twelve buttons
// The --disc error text repeats this 16.
static constexpr int64_t MAX_DISC = 16;

// Accepts digits alone, from first to last character. The test of the first character refuses an
// empty text and a minus sign, which from_chars would take. "12x" stops at the x, so ptr is not
// end and the text is refused; a number too large for 64 bits sets ec. On failure *out keeps its
// old value.
static bool parse_decimal(const char *text, int64_t max, int64_t *out) {
  const char *end = text + std::strlen(text);
  if (text == end || *text < '0' || *text > '9') return false;
  int64_t value = 0;
  auto result = std::from_chars(text, end, value);
  if (result.ec != std::errc() || result.ptr != end || value < 0 || value > max) return false;
  *out = value;
  return true;
}

// Takes one to four hexadecimal digits after an optional 0x. "0x80" and "0080" both give 128,
// which is bit 7; "1000" passes the length test but is above 0xFFF and is refused. *out is written
// on success alone.
static bool parse_pad_word(const char *text, uint16_t *out) {
  // text[1] is read only after a '0', so it is at worst the terminator. A bare "0x" leaves an
  // empty text, which the next test refuses.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  const char *end = text + std::strlen(text);
  if (text == end || end - text > 4) return false;
  uint32_t value = 0;
  auto result = std::from_chars(text, end, value, 16);
  if (result.ec != std::errc() || result.ptr != end || value > PAD_WORD_MASK) return false;
  *out = uint16_t(value);
  return true;
}

// Returns false so that a caller can report and leave in one return statement.
static bool fail(std::string *error, const char *option, const std::string &problem) {
  *error = std::string(option) + ": " + problem;
  return false;
}

static std::string quoted(const char *text) { return std::string("\"") + text + "\""; }

// The defaults already in *options stay for whatever the command line leaves out. After an error
// *options may be partly filled, so the caller should use it only on true.
bool headless_parse_options(int argc, char **argv, HeadlessOptions *options, std::string *error) {
  // The values index NAMES and seen, so a new option needs its name at the same place in both
  // lists, before SEEN_COUNT.
  enum Seen { BIOS, MODE, FRAMES, STATE_IN, STATE_OUT, FRAME_OUT, FRAMES_DIR, EVERY, AUDIO_OUT,
              PAD0, PAD1, MEDIA, SRM, SEEN_COUNT };
  static const char *const NAMES[SEEN_COUNT] = {
      "--bios", "--mode", "--frames", "--state-in", "--state-out", "--frame-out",
      "--frames-dir", "--every", "--audio-out", "--pad0", "--pad1", "--media", "--srm"};
  bool seen[SEEN_COUNT] = {};

  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    // Help ends the parse at once: later arguments are not read and a missing --bios is no error.
    // A bad argument before it still wins.
    if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      options->help = true;
      return true;
    }
    int which = -1;
    for (int n = 0; n < SEEN_COUNT; n++)
      if (std::strcmp(arg, NAMES[n]) == 0) which = n;
    // The repeatable options stay out of the enum, so they have no seen flag and bypass the
    // duplicate test.
    bool is_pad_at = std::strcmp(arg, "--pad0-at") == 0 || std::strcmp(arg, "--pad1-at") == 0;
    bool is_disc = std::strcmp(arg, "--disc") == 0;
    if (which < 0 && !is_pad_at && !is_disc) {
      if (arg[0] == '-') {
        *error = "unknown option " + quoted(arg);
      } else {
        *error = "unexpected argument " + quoted(arg);
      }
      return false;
    }
    if (i + 1 >= argc) return fail(error, arg, "missing value");
    // The next argument is the value whatever it looks like: "--bios --help" takes "--help" as the
    // path.
    const char *value = argv[++i];

    if (is_disc) {
      // Splits at the first colon: "2:600" gives disc 2 and frame 600. A missing side or a second
      // colon is refused by parse_decimal.
      const char *colon = std::strchr(value, ':');
      DiscChange change{};
      int64_t disc = 0;
      bool ok = colon != nullptr;
      if (ok) {
        std::string number(value, colon);
        ok = parse_decimal(number.c_str(), MAX_DISC, &disc) && disc >= 1 &&
             parse_decimal(colon + 1, MAX_FRAMES, &change.frame);
      }
      if (!ok)
        return fail(error, arg,
                    "expected N:FRAME (a disc number from 1 to 16, a frame number), got " +
                        quoted(value));
      change.disc = uint32_t(disc);
      options->disc_changes.push_back(change);
      continue;
    }
    if (is_pad_at) {
      // The digit of "--pad0-at" or "--pad1-at" is at index 5, and the exact name match above
      // leaves only 0 or 1.
      int port = arg[5] - '0';
      const char *colon = std::strchr(value, ':');
      PadChange change{};
      bool ok = colon != nullptr;
      if (ok) {
        // "60:0x80" gives frame 60 and word 0x80, the Run button from frame 60 on.
        std::string frame(value, colon);
        ok = parse_decimal(frame.c_str(), MAX_FRAMES, &change.frame) &&
             parse_pad_word(colon + 1, &change.word);
      }
      if (!ok)
        return fail(error, arg,
                    "expected FRAME:WORD (a frame number, a hexadecimal pad word up to FFF), got " +
                        quoted(value));
      options->pad_changes[port].push_back(change);
      continue;
    }

    // The options that leave which at -1 have already continued, so the index is valid here.
    if (seen[which]) return fail(error, arg, "given more than once");
    seen[which] = true;
    switch (which) {
      case BIOS:
      case STATE_IN:
      case STATE_OUT:
      case FRAME_OUT:
      case FRAMES_DIR:
      case AUDIO_OUT:
      case MEDIA:
      case SRM: {
        // An empty string means "not given" to the runner, so an empty path would silently switch
        // the option off.
        if (value[0] == '\0') return fail(error, arg, "empty path");
        // The last branch of this chain takes what the others do not name, which is --audio-out. A
        // new path option needs its own branch, or its value lands in audio_out.
        std::string *target = which == BIOS        ? &options->bios
                              : which == STATE_IN  ? &options->state_in
                              : which == STATE_OUT ? &options->state_out
                              : which == FRAME_OUT ? &options->frame_out
                              : which == FRAMES_DIR ? &options->frames_dir
                              : which == MEDIA     ? &options->media
                              : which == SRM       ? &options->srm
                                                    : &options->audio_out;
        *target = value;
        break;
      }
      case MODE:
        if (std::strcmp(value, "pcfx") == 0) {
          // These numbers also index MODE_NAMES in main.cpp, so both must keep the same order.
          options->bios_mode = 0;
        } else if (std::strcmp(value, "pcfxga") == 0) {
          options->bios_mode = 1;
        } else if (std::strcmp(value, "auto") == 0) {
          options->bios_mode = 2;
        } else {
          return fail(error, arg, "expected pcfx, pcfxga or auto, got " + quoted(value));
        }
        break;
      case FRAMES:
        if (!parse_decimal(value, MAX_FRAMES, &options->frames))
          return fail(error, arg, "expected a whole number from 0 to 2147483647, got " + quoted(value));
        break;
      case EVERY:
        // Zero is refused because the frame loop divides by this value to choose the pictures.
        if (!parse_decimal(value, MAX_FRAMES, &options->every) || options->every == 0)
          return fail(error, arg, "expected a whole number from 1 to 2147483647, got " + quoted(value));
        break;
      case PAD0:
      case PAD1:
        // The comparison gives 0 for --pad0 and 1 for --pad1, which is the port index.
        if (!parse_pad_word(value, &options->pad_word[which == PAD1]))
          return fail(error, arg, "expected a hexadecimal pad word from 0 to FFF, got " + quoted(value));
        break;
    }
  }
  if (!seen[BIOS]) return fail(error, "--bios", "required");
  // The default of 1 cannot be told from a given 1, so the seen flag decides.
  if (seen[EVERY] && !seen[FRAMES_DIR]) return fail(error, "--every", "needs --frames-dir");
  return true;
}
