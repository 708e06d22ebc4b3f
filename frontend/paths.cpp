// Data directories and the BIOS search over the executable's directory and the shared data one.
#include "frontend/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "frontend/texts.h"

// Shared by the functions below: paths_init fills in the two root directories, which the BIOS
// search reads, and paths_set_base derives the rest.
AppPaths app_paths;

namespace {

// Both spellings are listed because file names are case-sensitive on Linux. A mixed one such as
// "Pcfx.rom" is not found.
constexpr const char *PCFX_BIOS_NAMES[] = {"pcfx.rom",     "pcfxbios.bin", "pcfxv101.bin",
                                           "pcfx_bios.bin", "PCFX.ROM",     "PCFXBIOS.BIN",
                                           "PCFXV101.BIN"};
constexpr const char *PCFXGA_BIOS_NAMES[] = {"pcfxga.rom", "pcfxga.bin", "PCFXGA.ROM", "PCFXGA.BIN"};

// Taking the array by reference lets N follow each list's length. A name counts when it exists and
// is not a directory; the contents are not read. A path that is too long is skipped like a missing
// file.
template <size_t N>
bool paths_dir_has_any(const std::string &directory, const char *const (&names)[N]) {
  for (const char *name : names) {
    std::string path;
    struct stat info;
    if (paths_join(directory, name, path) && stat(path.c_str(), &info) == 0 &&
        !S_ISDIR(info.st_mode))
      return true;
  }
  return false;
}

void paths_make_dir(const std::string &directory) {
  if (!directory.empty()) mkdir(directory.c_str(), 0755);  // an existing directory is the normal case
}

// Creates the directory and the parents it lacks.
void paths_make_dirs(const std::string &directory) {
  // Starting at 1 skips the leading slash: "/a/b" makes "/a" and then "/a/b", since mkdir creates
  // only one level. An empty name makes nothing.
  for (size_t i = 1; i <= directory.size(); i++)
    if (i == directory.size() || directory[i] == '/') paths_make_dir(directory.substr(0, i));
}

// The directories to try, in order, for a model: exe_dir and then shared_dir when not empty.
std::vector<std::string> paths_roots() {
  std::vector<std::string> roots{app_paths.exe_dir};
  if (!app_paths.shared_dir.empty()) roots.push_back(app_paths.shared_dir);
  return roots;
}

// Goes root by root, so in mode 2 any BIOS beside the executable wins over one in the shared
// directory. When nothing is found, out keeps its value.
bool paths_find_either(uint32_t mode, std::string &out) {
  for (const std::string &root : paths_roots()) {
    bool found = mode == 1   ? paths_dir_has_pcfxga_bios(root)
                 : mode == 0 ? paths_dir_has_pcfx_bios(root)
                             : paths_dir_has_pcfx_bios(root) || paths_dir_has_pcfxga_bios(root);
    if (found) {
      out = root;
      return true;
    }
  }
  return false;
}

}  // namespace

// An empty directory means the current one, and a separator already at the end is not doubled. A
// result over the limit empties out, so no cut path is left behind.
bool paths_join(const std::string &directory, const std::string &name, std::string &out) {
  std::string dir = directory.empty() ? "." : directory;
  std::string joined = dir.back() == '/' || dir.back() == '\\' ? dir + name : dir + "/" + name;
  if (joined.size() > PATHS_MAX_LENGTH) {
    out.clear();
    return false;
  }
  out = joined;
  return true;
}

std::string paths_file_name(const std::string &path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string paths_exe_dir_of_process() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return ".";
    // readlink adds no terminator and cuts a long result without an error, so a completely filled
    // buffer may hold only part of the path. It is then doubled and read again.
    if (size_t(got) < buffer.size()) {
      std::string path(buffer.data(), size_t(got));
      size_t cut = path.find_last_of("/\\");
      std::string dir = cut == std::string::npos ? "" : path.substr(0, cut);
      // For a program directly in the root the part before the slash is empty, which would
      // otherwise turn into ".".
      if (cut == 0) dir = "/";
      return dir.empty() ? "." : dir;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string paths_default_shared_dir() {
  const char *data_home = std::getenv("XDG_DATA_HOME");
  // The XDG specification requires an absolute path here, so a relative value is ignored and HOME
  // is used instead.
  if (data_home && data_home[0] == '/') return std::string(data_home) + "/torvane";
  const char *home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/torvane";
  return "";
}

// The roots must be set before the BIOS search, which reads them. Its result can be ignored
// because base is set to the executable's directory when nothing is found.
void paths_init(const std::string &exe_dir, const std::string &shared_dir, uint32_t mode) {
  app_paths = AppPaths{};
  app_paths.exe_dir = exe_dir.empty() ? "." : exe_dir;
  app_paths.shared_dir = shared_dir;
  paths_make_dirs(app_paths.shared_dir);
  std::string base;
  paths_pick_bios_dir(mode, base);
  paths_set_base(base);
}

// conf_dir has to be joined before settings_path, which builds on it. The base directory is made
// first because paths_make_dir does not create missing parents.
void paths_set_base(const std::string &directory) {
  app_paths.base_dir = directory;
  paths_join(directory, "conf", app_paths.conf_dir);
  paths_join(directory, "sstates", app_paths.sstates_dir);
  paths_join(directory, "sram", app_paths.sram_dir);
  paths_join(app_paths.conf_dir, SETTINGS_FILE_NAME, app_paths.settings_path);
  paths_make_dir(app_paths.base_dir);
  paths_make_dir(app_paths.conf_dir);
  paths_make_dir(app_paths.sstates_dir);
  paths_make_dir(app_paths.sram_dir);
}

bool paths_dir_has_pcfx_bios(const std::string &directory) {
  return paths_dir_has_any(directory, PCFX_BIOS_NAMES);
}

bool paths_dir_has_pcfxga_bios(const std::string &directory) {
  return paths_dir_has_any(directory, PCFXGA_BIOS_NAMES);
}

bool paths_pick_bios_dir(uint32_t mode, std::string &out) {
  if (paths_find_either(mode, out)) return true;
  out = app_paths.exe_dir;
  return false;
}

// Cutting the path to its file name first keeps a dot in a directory name from passing as an
// extension. "GAME.EXE" gives ".exe" and matches.
bool paths_is_huexe_name(const std::string &media_path) {
  std::string name = paths_file_name(media_path);
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  for (char &c : ext) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == ".ex" || ext == ".exe";
}

// The base directory changes only on success; on failure app_paths stays as it was and the message
// is filled in if the caller asked for one.
bool paths_check_bios_for_media(uint32_t mode, const std::string &media_path,
                                std::string *message) {
  bool huexe = !media_path.empty() && paths_is_huexe_name(media_path);
  std::string found;
  bool ok = false;
  // For an executable in mode 2, every root is searched for a PC-FXGA BIOS before a PC-FX one is
  // accepted. If exe_dir has only the PC-FX BIOS and shared_dir the PC-FXGA one, an .exe picks
  // shared_dir while a disc picks exe_dir. Mode 1 has no such fallback.
  if (mode == 1 || (mode == 2 && huexe)) {
    for (const std::string &root : paths_roots())
      if (!ok && paths_dir_has_pcfxga_bios(root)) ok = true, found = root;
    if (mode == 2)
      for (const std::string &root : paths_roots())
        if (!ok && paths_dir_has_pcfx_bios(root)) ok = true, found = root;
  } else {
    ok = paths_find_either(mode == 0 ? 0 : 2, found);
  }
  if (!ok) {
    if (message) *message = paths_bios_missing_message(mode);
    return false;
  }
  paths_set_base(found);
  return true;
}

std::string paths_bios_missing_message(uint32_t mode) {
  const char *needed = mode == 1   ? TEXT_BIOS_NEEDED_PCFXGA
                       : mode == 0 ? TEXT_BIOS_NEEDED_PCFX
                                   : TEXT_BIOS_NEEDED_AUTO;
  const std::string &exe = app_paths.exe_dir.empty() ? std::string(".") : app_paths.exe_dir;
  const std::string shared =
      app_paths.shared_dir.empty() ? std::string(TEXT_SHARED_DIR_UNKNOWN) : app_paths.shared_dir;
  // The first call only measures the text. The buffer gets one byte more for the terminator that
  // snprintf writes, and the last resize drops it again.
  int length = std::snprintf(nullptr, 0, TEXT_BIOS_MISSING_FORMAT, needed, exe.c_str(), shared.c_str());
  std::string text(size_t(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), TEXT_BIOS_MISSING_FORMAT, needed, exe.c_str(), shared.c_str());
  text.resize(size_t(length));
  return text;
}
