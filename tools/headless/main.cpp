// torvane-headless: runs the emulated machine without the application, for tests, benchmarks and checks from outside.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/core.h"
#include "core/memfile.h"
#include "tools/headless/headless_host.h"
#include "tools/headless/headless_options.h"
#include "tools/headless/picture_file.h"
#include "tools/headless/wave_file.h"

// Runs the machine for a fixed number of frames and leaves pictures, sound, a state and backup
// memory in files. Options and output paths are checked first, then the machine is booted and the
// backup memory and state are loaded in that order. Before each frame the due pad and disc changes
// are applied, and what the frame produced is read through headless_host. An error before or
// during the loop ends the run, while one among the final outputs is reported and the others are
// still tried. The result is status 0, 1 or 2 and, after a completed run, one line of timing.
static constexpr double CPU_CLOCK_HZ = 21477273.0;
// 0x100000 is 1,048,576 bytes, the 1 MB that the messages name.
static constexpr uintmax_t BIOS_IMAGE_BYTES = 0x100000;
static constexpr int BIOS_TYPE_PCFXGA = 3;
// Indexed by HeadlessOptions::bios_mode.
static const char *const MODE_NAMES[3] = {"pcfx", "pcfxga", "auto"};

static const char PROGRAM[] = "torvane-headless";
// A 263-line frame renders about 737 stereo frames of sound; 740 bounds every frame.
static constexpr int64_t MAX_SOUND_FRAMES_PER_FRAME = 740;

// For a command line or path found bad before the machine is booted; main returns the 2 as the
// exit status.
static int exit_usage(const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  return 2;
}

// For failures from the boot on, with exit status 1.
static int exit_failure(const std::string &message) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
  return 1;
}

// Power-on says only that it failed; the location tells why in the common cases.
static std::string power_on_failure_reason(const HeadlessOptions &options) {
  namespace fs = std::filesystem;
  // With an error_code the file queries report failure here instead of throwing.
  std::error_code ec;
  const std::string &path = options.bios;
  const char *mode = MODE_NAMES[options.bios_mode];
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return "cannot power on: BIOS location " + path + " does not exist";
  if (fs::is_regular_file(status)) {
    uintmax_t size = fs::file_size(path, ec);
    // A size that cannot be read is passed over here, and the type check below then gives the
    // reason.
    if (!ec && size != BIOS_IMAGE_BYTES)
      return "cannot power on: " + path + " is " + std::to_string(size) +
             " bytes, not a 1 MB BIOS image";
    const int type = core_bios_file_type(path.c_str());
    // This must come before the test for a type above 0, which the value 3 would also meet, naming
    // the wrong BIOS.
    if (type == BIOS_TYPE_PCFXGA)
      return "cannot power on: " + path + " is a PC-FXGA BIOS, which mode " + mode + " does not take";
    if (type > 0)
      return "cannot power on: " + path + " is a PC-FX BIOS, which mode " + mode + " does not take";
    return "cannot power on: cannot read the BIOS image " + path;
  }
  if (fs::is_directory(status))
    return std::string("cannot power on: no 1 MB BIOS file for mode ") + mode + " in " + path;
  return "cannot power on with the BIOS at " + path;
}

// The core's boot or media load with the location and mode of the command line; a gamepad on
// both ports takes the pad words.
static bool boot(const HeadlessOptions &options) {
  // The location, the mode and the port device are set before the load, which is the step whose
  // result is returned. An empty media path means the BIOS alone.
  core_init(options.bios.c_str());
  core_set_bios_mode(options.bios_mode);
  port1_device = 0;
  return system_load_media(options.media.c_str());
}

// Which BIOS the machine booted, so that a bad dump that shows a black screen is explained.
static void report_bios(const HeadlessOptions &options) {
  const int type = core_booted_bios_type();
  std::fprintf(stderr, "%s: BIOS %s: %s; mode %s\n", PROGRAM, core_booted_bios_path(),
               core_bios_type_text(type), MODE_NAMES[options.bios_mode]);
}

// Positions of the next change not yet applied, one per port and one for the discs. They only move
// forward, so the lists must be sorted by frame and the frames must be asked for in rising order.
struct PadSchedule {
  size_t next[2] = {0, 0};
  size_t next_disc = 0;
};

static void apply_pad_changes(const HeadlessOptions &options, PadSchedule *schedule, int64_t frame) {
  for (int port = 0; port < 2; port++) {
    const auto &changes = options.pad_changes[port];
    // A reference, so the loop's steps are kept in the schedule for the next frame. When several
    // changes are due together the last one stays, and a word holds until the next change replaces
    // it.
    size_t &i = schedule->next[port];
    while (i < changes.size() && changes[i].frame <= frame) headless_host.pad_word[port] = changes[i++].word;
  }
}

// Puts each disc due by this frame into the drive; false when the set does not have it.
static bool apply_disc_changes(const HeadlessOptions &options, PadSchedule *schedule, int64_t frame) {
  const auto &changes = options.disc_changes;
  size_t &i = schedule->next_disc;
  // The command line counts discs from 1 and disclist_select gets a number counted from 0: disc 2
  // is passed as 1.
  for (; i < changes.size() && changes[i].frame <= frame; i++)
    if (!disclist_select(changes[i].disc - 1)) return false;
  return true;
}

static bool write_picture(const char *path, std::string *error) {
  char reason[512];
  // The width is the one recorded by the latest gdi_set_source_width call, clamped to the surface.
  if (picture_write_png(path, headless_host_surface(), picture_displayed_width(headless_host.source_width),
                        reason, sizeof reason))
    return true;
  *error = reason;
  return false;
}

int main(int argc, char **argv) {
  HeadlessOptions options;
  std::string error;
  if (argc < 2) {
    std::fprintf(stderr, "%s", HEADLESS_USAGE_LINE);
    std::fprintf(stderr, "try '%s --help' for the options\n", PROGRAM);
    return 2;
  }
  if (!headless_parse_options(argc, argv, &options, &error)) return exit_usage(error);
  if (options.help) {
    std::fputs(HEADLESS_USAGE, stdout);
    return 0;
  }
  // Refused before the run because the size limit would otherwise show only after long work.
  // WAVE_MAX_FRAMES is 1,073,741,814, and divided by 740 that allows 1,451,002 frames.
  if (!options.audio_out.empty() && options.frames > WAVE_MAX_FRAMES / MAX_SOUND_FRAMES_PER_FRAME)
    return exit_usage("--audio-out: " + std::to_string(options.frames) +
                      " frames of sound would not fit a WAV file (at most " +
                      std::to_string(WAVE_MAX_FRAMES / MAX_SOUND_FRAMES_PER_FRAME) + " frames)");
  // Every output is checked before the run, so a mistyped path fails at once.
  for (const auto &[option, path] : {std::pair<const char *, const std::string &>{"--frame-out", options.frame_out},
                                     {"--state-out", options.state_out}, {"--srm", options.srm}}) {
    if (!path.empty() && !memfile_check_writable(path.c_str()))
      return exit_usage(std::string(option) + ": cannot write " + path + ": " + memfile_last_error());
  }
  if (!options.frames_dir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(options.frames_dir, ec);
    if (ec || !std::filesystem::is_directory(options.frames_dir))
      return exit_usage("--frames-dir: cannot create the directory " + options.frames_dir);
    // The name frame 0 will get, so the probe tests a path that the run itself uses.
    const std::string probe = (std::filesystem::path(options.frames_dir) / "frame-000000.png").string();
    if (!memfile_check_writable(probe.c_str()))
      return exit_usage("--frames-dir: cannot write into " + options.frames_dir + ": " + memfile_last_error());
  }
  WaveWriter wave;
  // Begun after the other path checks, so their early returns leave no unfinished sound file to
  // remove.
  if (!options.audio_out.empty() && !wave_begin(&wave, options.audio_out.c_str()))
    return exit_usage("--audio-out: cannot write " + options.audio_out + ": " + wave.reason);
  // The schedule walks these lists once, so they must rise by frame. The stable sort keeps equal
  // frames in the order given, so of two changes for frame 10 the later option wins.
  for (auto &changes : options.pad_changes)
    std::stable_sort(changes.begin(), changes.end(),
                     [](const PadChange &a, const PadChange &b) { return a.frame < b.frame; });
  std::stable_sort(options.disc_changes.begin(), options.disc_changes.end(),
                   [](const DiscChange &a, const DiscChange &b) { return a.frame < b.frame; });

  headless_host_reset(options.audio_out.empty() ? nullptr : &wave);
  // Set after the reset, which zeroes both words.
  headless_host.pad_word[0] = options.pad_word[0];
  headless_host.pad_word[1] = options.pad_word[1];

  if (!boot(options)) {
    wave_abort(&wave);
    // Without media the BIOS location is the likely cause, so the file there is examined for a
    // fuller message.
    if (options.media.empty()) return exit_failure(power_on_failure_reason(options));
    system_close();
    return exit_failure("--media: cannot load " + options.media +
                        " (a missing or unreadable file, an unknown kind, or no suitable BIOS)");
  }
  report_bios(options);
  // The size of the set is known only once the media is loaded, so this cannot be checked with the
  // options. A wrong disc number then fails before the first frame, not in the middle of the run.
  for (const DiscChange &change : options.disc_changes)
    if (change.disc > core_disc_count()) {
      wave_abort(&wave);
      // Built before system_close, while the core still has the disc set to count.
      const std::string message = "--disc: the loaded disc set has " +
                                  std::to_string(core_disc_count()) + " disc(s), not disc " +
                                  std::to_string(change.disc);
      system_close();
      return exit_failure(message);
    }
  if (!options.srm.empty()) {
    std::error_code ec;
    // A file that does not exist yet is no error: the run starts without it and creates it at the
    // end.
    if (std::filesystem::exists(options.srm, ec) &&
        !core_backup_ram_file(options.srm.c_str(), true)) {
      wave_abort(&wave);
      system_close();
      return exit_failure("--srm: cannot read the backup-memory file " + options.srm);
    }
  }

  if (!options.state_in.empty()) {
    std::error_code ec;
    // Asked separately so that a missing file and an unusable one get different messages.
    const bool exists = std::filesystem::exists(options.state_in, ec);
    if (!exists || !state_file(options.state_in.c_str(), true)) {
      wave_abort(&wave);
      system_close();
      if (!exists) return exit_failure("--state-in: there is no state file " + options.state_in);
      return exit_failure("--state-in: " + options.state_in +
                          " is not a state this machine can load (damaged, cut short, too large, "
                          "or not a state file); the machine was left as it was");
    }
  }

  PadSchedule schedule;
  double seconds = 0;
  for (int64_t frame = 0; frame < options.frames; frame++) {
    apply_pad_changes(options, &schedule, frame);
    if (!apply_disc_changes(options, &schedule, frame)) {
      wave_abort(&wave);
      system_close();
      return exit_failure("--disc: cannot change the disc");
    }
    // The clock encloses system_run_frame alone, so pad and disc changes and PNG writing do not
    // count in the speed.
    auto start = std::chrono::steady_clock::now();
    system_run_frame();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With --every 3 this picks frames 0, 3, 6 and so on; the parser guarantees a divisor of at
    // least 1.
    if (!options.frames_dir.empty() && frame % options.every == 0) {
      char name[32];
      // Six digits is a minimum width: frame 42 gives frame-000042.png, and larger numbers grow
      // longer. The largest frame number has ten digits, which fits name.
      std::snprintf(name, sizeof name, "frame-%06" PRId64 ".png", frame);
      std::string path = (std::filesystem::path(options.frames_dir) / name).string();
      if (!write_picture(path.c_str(), &error)) {
        wave_abort(&wave);
        system_close();
        return exit_failure("--frames-dir: " + error);
      }
    }
  }

  // From here a failure clears ok and goes on, so one bad output does not cost the others.
  bool ok = true;
  if (!options.frame_out.empty() && !write_picture(options.frame_out.c_str(), &error)) {
    std::fprintf(stderr, "%s: --frame-out: %s\n", PROGRAM, error.c_str());
    ok = false;
  }
  if (!options.state_out.empty() && !state_file(options.state_out.c_str(), false)) {
    std::fprintf(stderr, "%s: --state-out: cannot save a state to %s: %s\n", PROGRAM,
                 options.state_out.c_str(), memfile_last_error());
    ok = false;
  }
  if (!options.srm.empty() && !core_backup_ram_file(options.srm.c_str(), false)) {
    std::fprintf(stderr, "%s: --srm: cannot save the backup-memory file %s\n", PROGRAM,
                 options.srm.c_str());
    ok = false;
  }
  if (!options.audio_out.empty() && !wave_finish(&wave)) {
    std::fprintf(stderr, "%s: --audio-out: cannot write %s: %s\n", PROGRAM, options.audio_out.c_str(),
                 wave.reason.c_str());
    ok = false;
  }
  // Follows the state and backup-memory saves, which need the machine still open.
  system_close();

  int64_t cycles = headless_host.frame_cycles_total;
  double fps = seconds > 0 ? double(options.frames) / seconds : 0;
  // Emulated seconds divided by measured seconds. 600 frames with 214,772,730 cycles are 10
  // emulated seconds; run in 2 seconds they give fps 300 and realtime 5. With --frames 0 no time
  // is measured, and the test avoids a division by zero.
  double realtime = seconds > 0 ? (double(cycles) / CPU_CLOCK_HZ) / seconds : 0;
  std::printf("frames=%" PRId64 " cycles=%" PRId64 " seconds=%.6f fps=%.2f realtime=%.2f\n",
              options.frames, cycles, seconds, fps, realtime);
  return ok ? 0 : 1;
}
