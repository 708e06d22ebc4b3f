// The headless runner's command line: every option checked, one-line errors naming the option.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PadChange {
  int64_t frame;  // from this frame on (the first frame run is frame 0)
  uint16_t word;
};

struct DiscChange {
  int64_t frame;   // before this frame is run
  uint32_t disc;   // 1 the first disc of the set
};

struct HeadlessOptions {
  std::string bios;
  uint32_t bios_mode = 0;  // 0 PC-FX, 1 PC-FXGA, 2 Auto
  int64_t frames = 60;
  std::string state_in, state_out;
  std::string frame_out;
  std::string frames_dir;
  int64_t every = 1;
  std::string audio_out;
  uint16_t pad_word[2] = {0, 0};
  std::vector<PadChange> pad_changes[2];  // in the order given
  std::string media;                      // empty: the BIOS alone
  std::string srm;                        // backup-memory file, loaded before and saved after the run
  std::vector<DiscChange> disc_changes;   // in the order given
  bool help = false;
};

// Returns false with the message (without the program name) in `error` for a bad command line.
bool headless_parse_options(int argc, char **argv, HeadlessOptions *options, std::string *error);

extern const char HEADLESS_USAGE[];
extern const char HEADLESS_USAGE_LINE[];
