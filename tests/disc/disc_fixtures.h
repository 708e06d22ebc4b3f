// Small disc images made by the tests themselves, and the external tools used as oracles.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "disc/cdif.h"
#include "disc/sector.h"

namespace disc_fixtures {

using Bytes = std::vector<uint8_t>;

// An opened disc, closed when it goes out of scope.
struct DiscCloser {
  void operator()(CdDisc *d) const { cdif_close(d); }
};
using DiscPtr = std::unique_ptr<CdDisc, DiscCloser>;

inline DiscPtr open_disc(const std::string &path) { return DiscPtr(cdif_open(path.c_str())); }

// A fresh directory under /tmp, removed with everything in it at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/torvane-disc-XXXXXX";
    const char *p = mkdtemp(tmpl);
    path = p ? p : "/tmp";
  }
  ~TempDir() {
    if (path.size() > 5) {
      std::string cmd = "rm -rf '" + path + "'";
      if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", path.c_str());
    }
  }
  std::string operator/(const std::string &name) const { return path + "/" + name; }
};

inline void write_file(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

inline void write_text(const std::string &path, const std::string &text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

inline Bytes read_file(const std::string &path) {
  Bytes out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  fclose(f);
  return out;
}

inline uint32_t pattern_byte(uint32_t seed, uint32_t i) {
  uint32_t x = seed * 2654435761u ^ (i * 40503u + 0x9E3779B9u);
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  return x & 0xFF;
}

// A raw mode 1 sector for the ABA with patterned user data.
inline void append_data_sector(Bytes *out, int32_t aba, uint32_t seed) {
  uint8_t raw[CD_SECTOR_BYTES] = {};
  for (int i = 0; i < CD_USER_BYTES; i++) raw[16 + i] = (uint8_t)pattern_byte(seed, (uint32_t)(aba * 2048 + i));
  sector_build_mode1(aba, raw);
  out->insert(out->end(), raw, raw + CD_SECTOR_BYTES);
}

// A raw mode 2 form 2 sector with patterned data.
inline void append_mode2_sector(Bytes *out, int32_t aba, uint32_t seed) {
  uint8_t raw[CD_SECTOR_BYTES] = {};
  raw[18] = raw[22] = 0x20;
  for (int i = 24; i < 2348; i++) raw[i] = (uint8_t)pattern_byte(seed, (uint32_t)(aba * 2352 + i));
  sector_build_mode2_form2(aba, raw);
  out->insert(out->end(), raw, raw + CD_SECTOR_BYTES);
}

inline void append_audio_sector(Bytes *out, int32_t n, uint32_t seed) {
  for (int i = 0; i < CD_SECTOR_BYTES; i++) out->push_back((uint8_t)pattern_byte(seed + 7, (uint32_t)(n * 2352 + i)));
}

// count data sectors for ABAs first_aba.. (the header gives the sector's place on the disc).
inline Bytes data_track(int32_t count, int32_t first_aba, uint32_t seed) {
  Bytes b;
  for (int32_t i = 0; i < count; i++) append_data_sector(&b, first_aba + i, seed);
  return b;
}

inline Bytes audio_track(int32_t count, uint32_t seed) {
  Bytes b;
  for (int32_t i = 0; i < count; i++) append_audio_sector(&b, i, seed);
  return b;
}

// A RIFF WAVE file around the samples, with the format fields given.
inline Bytes wave_file(const Bytes &samples, uint16_t channels = 2, uint32_t rate = 44100,
                       uint16_t bits = 16, bool data_first = false, uint32_t data_size_field = 0xFFFFFFFF) {
  auto le32 = [](Bytes *b, uint32_t v) {
    for (int i = 0; i < 4; i++) b->push_back((uint8_t)(v >> (8 * i)));
  };
  auto le16 = [](Bytes *b, uint16_t v) {
    b->push_back((uint8_t)v);
    b->push_back((uint8_t)(v >> 8));
  };
  Bytes fmt = {'f', 'm', 't', ' '};
  le32(&fmt, 16);
  le16(&fmt, 1);
  le16(&fmt, channels);
  le32(&fmt, rate);
  le32(&fmt, rate * channels * bits / 8);
  le16(&fmt, (uint16_t)(channels * bits / 8));
  le16(&fmt, bits);
  Bytes data = {'d', 'a', 't', 'a'};
  le32(&data, data_size_field == 0xFFFFFFFF ? (uint32_t)samples.size() : data_size_field);
  data.insert(data.end(), samples.begin(), samples.end());
  if (samples.size() & 1) data.push_back(0);
  Bytes out = {'R', 'I', 'F', 'F'};
  le32(&out, (uint32_t)(4 + fmt.size() + data.size()));
  out.insert(out.end(), {'W', 'A', 'V', 'E'});
  const Bytes &a = data_first ? data : fmt;
  const Bytes &b = data_first ? fmt : data;
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}


// Compressible content, as real discs have: text-like user data with runs of zeros, and a
// smooth tone for audio, so that chdman picks among its codecs instead of storing hunks.
inline void append_text_sector(Bytes *out, int32_t aba, uint32_t seed) {
  uint8_t raw[CD_SECTOR_BYTES] = {};
  char line[96];
  int at = 16;
  for (int row = 0; at < 16 + 1600; row++) {
    int n = snprintf(line, sizeof line, "sector %d row %d of file %u: the quick brown fox\n", aba, row, seed);
    for (int i = 0; i < n && at < 16 + 1600; i++) raw[at++] = (uint8_t)line[i];
  }
  sector_build_mode1(aba, raw);
  out->insert(out->end(), raw, raw + CD_SECTOR_BYTES);
}

inline void append_tone_sector(Bytes *out, int32_t n, double hz) {
  for (int i = 0; i < 588; i++) {
    double t = (n * 588 + i) / 44100.0;
    int16_t l = (int16_t)lrint(9000 * sin(2 * M_PI * hz * t));
    int16_t r = (int16_t)lrint(7000 * sin(2 * M_PI * hz * 1.5 * t + 0.3));
    out->push_back((uint8_t)l);
    out->push_back((uint8_t)(l >> 8));
    out->push_back((uint8_t)r);
    out->push_back((uint8_t)(r >> 8));
  }
}

inline Bytes text_track(int32_t count, int32_t first_aba, uint32_t seed) {
  Bytes b;
  for (int32_t i = 0; i < count; i++) append_text_sector(&b, first_aba + i, seed);
  return b;
}

inline Bytes tone_track(int32_t count, double hz) {
  Bytes b;
  for (int32_t i = 0; i < count; i++) append_tone_sector(&b, i, hz);
  return b;
}

// A disc of every kind of track the CHD reader lays out: data; audio with its pregap in the
// file; audio with a pregap and a postgap in no file; data with its pregap in the file after
// audio. Writes "<stem>.cue" and its track files into dir; returns the sheet's path.
struct MixedDiscSizes {
  int32_t data1, audio2, audio2_pregap, audio3, audio3_pregap, audio3_postgap, data4, data4_pregap;
};
constexpr MixedDiscSizes MIXED_DISC = {200, 400, 150, 150, 75, 30, 200, 150};
constexpr MixedDiscSizes SMALL_MIXED_DISC = {24, 40, 16, 12, 10, 5, 24, 8};

inline std::string msf_text(int32_t sectors) {
  char t[16];
  snprintf(t, sizeof t, "%02d:%02d:%02d", sectors / 4500, sectors / 75 % 60, sectors % 75);
  return t;
}

inline std::string write_mixed_disc(const std::string &dir, const std::string &stem,
                                    const MixedDiscSizes &z = MIXED_DISC) {
  write_file(dir + "/" + stem + "-1.bin", text_track(z.data1, 150, 1));
  write_file(dir + "/" + stem + "-2.bin", tone_track(z.audio2, 440.0));
  write_file(dir + "/" + stem + "-3.bin", tone_track(z.audio3, 523.25));
  // ABA of track 4's first file sector (its index 0).
  int32_t aba4 = z.data1 + z.audio2 + z.audio3_pregap + z.audio3 + z.audio3_postgap + 150;
  write_file(dir + "/" + stem + "-4.bin", text_track(z.data4, aba4, 4));
  std::string cue =
      "FILE \"" + stem + "-1.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
      "FILE \"" + stem + "-2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 " + msf_text(z.audio2_pregap) + "\n"
      "FILE \"" + stem + "-3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP " + msf_text(z.audio3_pregap) + "\n    INDEX 01 00:00:00\n    POSTGAP " + msf_text(z.audio3_postgap) + "\n"
      "FILE \"" + stem + "-4.bin\" BINARY\n  TRACK 04 MODE1/2352\n    INDEX 00 00:00:00\n    INDEX 01 " + msf_text(z.data4_pregap) + "\n";
  write_text(dir + "/" + stem + ".cue", cue);
  return dir + "/" + stem + ".cue";
}

// The committed fixtures, found next to this file (CMake compiles with absolute paths), or
// under $TORVANE_SOURCE_DIR when that is set.
inline std::string fixture_dir() {
  const char *source = getenv("TORVANE_SOURCE_DIR");
  if (source && source[0]) return std::string(source) + "/tests/disc/fixtures";
  std::string here = __FILE__;
  size_t slash = here.rfind('/');
  return (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/fixtures";
}

inline bool have_tool(const char *name) {
  std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs a shell command; returns its exit status and standard output (standard error merged).
inline int run_command(const std::string &cmd, std::string *output = nullptr) {
  std::string full = cmd + " 2>&1";
  FILE *p = popen(full.c_str(), "r");
  if (!p) return -1;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct TocLine {
  int track;
  int32_t start;
  int32_t end;
};

// The tracks of a sheet as `cdrdao show-toc` reports them: index 1 and the end of each track.
inline std::vector<TocLine> cdrdao_tracks(const std::string &sheet) {
  std::string out;
  std::vector<TocLine> lines;
  // cdrdao looks for the track files from its working directory.
  size_t slash = sheet.rfind('/');
  std::string dir = slash == std::string::npos ? "." : sheet.substr(0, slash);
  run_command("cd '" + dir + "' && cdrdao show-toc '" + sheet + "'", &out);
  size_t pos = 0;
  TocLine cur = {0, 0, 0};
  while ((pos = out.find('\n', pos)) != std::string::npos) {
    size_t next = out.find('\n', pos + 1);
    std::string line = out.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos++;
    int n, m, s, f, lba;
    if (sscanf(line.c_str(), "TRACK %d", &n) == 1) cur = {n, 0, 0};
    if (sscanf(line.c_str(), " START %d:%d:%d(%d)", &m, &s, &f, &lba) == 4) cur.start = lba;
    if (sscanf(line.c_str(), " END %d:%d:%d(%d)", &m, &s, &f, &lba) == 4) {
      cur.end = lba;
      lines.push_back(cur);
    }
  }
  return lines;
}

inline std::string toc_text(const CdToc &toc) {
  std::string s = "first " + std::to_string(toc.first_track) + " last " + std::to_string(toc.last_track);
  for (int t = 1; t <= 100; t++)
    if (toc.tracks[t].valid)
      s += " | " + (t == 100 ? std::string("lead-out") : std::to_string(t)) + " ctl " +
           std::to_string(toc.tracks[t].control) + " @" + std::to_string(toc.tracks[t].lba);
  return s;
}

// The Q frame of a raw 2448-byte read.
inline Bytes q_of(const uint8_t *raw) {
  uint8_t q[12];
  subq_deinterleave(raw + CD_SECTOR_BYTES, q);
  return Bytes(q, q + 12);
}

inline bool p_of(const uint8_t *raw) {
  for (int i = 0; i < 96; i++)
    if (!(raw[CD_SECTOR_BYTES + i] & 0x80)) return false;
  return true;
}

}  // namespace disc_fixtures
