// A scratch directory per test, removed with everything in it at the end.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Gives a test its own uniquely named directory and small helpers to fill and inspect files. The
// object owns the directory: everything below path() goes when it is destroyed, so it must outlive
// the use of those paths.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-frontend-XXXXXX").string();
    // mkdtemp replaces the X's inside pattern itself; when it fails, path_ stays empty and the
    // destructor removes nothing.
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~ScratchDir() {
    // With an error_code the removal reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }
  std::string sub(const std::string &name) const { return path_ + "/" + name; }
  std::string make_dir(const std::string &name) const {
    std::filesystem::create_directories(sub(name));
    return sub(name);
  }

 private:
  std::string path_;
};

inline void write_text_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string read_text_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool file_exists(const std::string &path) { return std::filesystem::exists(path); }
