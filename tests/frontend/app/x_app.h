// Runs the torvane binary in its own X server (Xvfb) from scratch directories, drives it with
// xdotool and reads screenshots; a test skips when no X server can start.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct RgbImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t pixel(int x, int y) const {
    size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
  }
};

class XApp {
 public:
  XApp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvane-app-XXXXXX").string();
    dir_ = mkdtemp(pattern.data()) ? pattern : std::string();
    std::filesystem::create_directories(data_dir());
    start_server();
  }
  ~XApp() {
    stop_app();
    if (server_pid_ > 0) {
      kill(server_pid_, SIGTERM);
      waitpid(server_pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool has_server() const { return server_pid_ > 0; }
  const std::string &dir() const { return dir_; }
  // The shared data directory the application searches for a BIOS ($XDG_DATA_HOME/torvane).
  std::string data_dir() const { return dir_ + "/data/torvane"; }
  std::string audio_file() const { return dir_ + "/audio.raw"; }
  std::string stderr_text() const { return read_file(dir_ + "/stderr.txt"); }

  static std::string build_dir() {
    const char *dir = std::getenv("TORVANE_BUILD_DIR");
    return dir ? dir : "build";
  }
  static std::string source_dir() {
    const char *dir = std::getenv("TORVANE_SOURCE_DIR");
    return dir ? dir : ".";
  }

  // Writes the demo program of torvane-workloads as the BIOS file name in the data directory.
  bool write_bios(const std::string &name = "pcfx.rom") {
    std::string cmd = build_dir() + "/bin/torvane-workloads " + dir_ + " demo >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return false;
    std::error_code error;
    std::filesystem::rename(dir_ + "/demo.bin", data_dir() + "/" + name, error);
    return !error;
  }

  // Starts the application with the arguments; its stderr goes to a file.
  void start_app(const std::vector<std::string> &arguments) {
    start_program(build_dir() + "/bin/torvane", arguments);
  }
  // Starts another program (./run.sh) in the same environment, with the build tree to run from.
  void start_program(const std::string &bin, const std::vector<std::string> &arguments) {
    app_pid_ = fork();
    if (app_pid_ == 0) {
      setenv("DISPLAY", display_.c_str(), 1);
      setenv("HOME", (dir_ + "/home").c_str(), 1);
      setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
      setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
      setenv("SDL_AUDIODRIVER", "disk", 1);
      setenv("SDL_DISKAUDIOFILE", audio_file().c_str(), 1);
      setenv("NO_AT_BRIDGE", "1", 1);
      setenv("GDK_BACKEND", "x11", 1);
      setenv("GSETTINGS_BACKEND", "memory", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::string err = dir_ + "/stderr.txt";
      if (!freopen(err.c_str(), "w", stderr)) _exit(126);
      if (!freopen("/dev/null", "w", stdout)) _exit(126);
      setenv("TORVANE_RUN_BUILD_DIR", build_dir().c_str(), 1);
      std::vector<char *> argv{const_cast<char *>(bin.c_str())};
      for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
  }

  // Waits for the application to end; its exit code, or -1 when it did not end in time.
  int wait_app(double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (app_pid_ > 0) {
      int status = 0;
      pid_t got = waitpid(app_pid_, &status, WNOHANG);
      if (got == app_pid_) {
        app_pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > end) return -1;
      sleep_ms(20);
    }
    return -1;
  }
  void stop_app() {
    if (app_pid_ <= 0) return;
    kill(app_pid_, SIGKILL);
    waitpid(app_pid_, nullptr, 0);
    app_pid_ = -1;
  }

  // Runs an xdotool command line against this server; its standard output.
  std::string xdotool(const std::string &arguments) const {
    return capture("xdotool " + arguments);
  }
  // Waits until a window whose name matches exactly exists; its id, or empty.
  std::string wait_window(const std::string &name, double seconds = 10) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      std::string ids = xdotool("search --onlyvisible --name '^" + name + "$' 2>/dev/null");
      if (!ids.empty()) return ids.substr(0, ids.find('\n'));
      sleep_ms(50);
    }
    return "";
  }
  // Waits until stderr holds the text.
  bool wait_stderr(const std::string &text, double seconds = 10) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (stderr_text().find(text) != std::string::npos) return true;
      sleep_ms(50);
    }
    return false;
  }
  // Holds a key for a while (the application samples keys once a frame).
  void hold_key(const std::string &key, int ms = 150) const {
    xdotool("keydown " + key);
    sleep_ms(ms);
    xdotool("keyup " + key);
  }
  // Waits for the message box with this caption and closes it with Return; true once it is gone.
  bool dismiss_box(const std::string &caption, double seconds = 10) const {
    std::string box = wait_window(caption, seconds);
    if (box.empty()) return false;
    for (int attempt = 0; attempt < 20; attempt++) {
      xdotool("windowfocus --sync " + box + " 2>/dev/null");
      xdotool("key Return");
      for (int i = 0; i < 10; i++) {
        if (xdotool("search --name '^" + caption + "$' 2>/dev/null").empty()) return true;
        sleep_ms(50);
      }
    }
    return false;
  }
  // Holds F12 (sampled once a frame) until the application ends; its exit code.
  int quit_with_f12(double seconds = 15) {
    xdotool("keydown F12");
    int code = wait_app(seconds);
    xdotool("keyup F12");
    return code;
  }
  // x y width height of a window, from xwininfo.
  bool geometry(const std::string &window, int &x, int &y, int &w, int &h) const {
    std::string info = capture("xwininfo -id " + window);
    auto field = [&info](const char *name, int &out) {
      size_t at = info.find(name);
      if (at == std::string::npos) return false;
      out = std::atoi(info.c_str() + at + std::string(name).size());
      return true;
    };
    return field("Absolute upper-left X:", x) && field("Absolute upper-left Y:", y) && field("Width:", w) &&
           field("Height:", h);
  }
  RgbImage screenshot() const {
    RgbImage image;
    std::string path = dir_ + "/shot.rgb";
    capture("import -window root -depth 8 rgb:" + path);
    std::string bytes = read_file(path);
    image.width = screen_width;
    image.height = screen_height;
    if (bytes.size() != size_t(screen_width) * screen_height * 3) return RgbImage{};
    image.rgb.assign(bytes.begin(), bytes.end());
    return image;
  }

  static void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  static std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static constexpr int screen_width = 1024, screen_height = 768;

 private:
  std::string capture(const std::string &command) const {
    std::string full = "DISPLAY=" + display_ + " " + command;
    FILE *pipe = popen(full.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char chunk[256];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    pclose(pipe);
    return out;
  }

  // Xvfb picks a free display number and writes it to the pipe given by -displayfd; -noreset
  // keeps it from resetting (refusing connections meanwhile) whenever its last client leaves.
  // Servers that other tests start at the same moment can race for a number, so the server is
  // asked for its screen before it counts as started, and a lost race is tried again.
  void start_server() {
    if (dir_.empty() || std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
    for (int attempt = 0; attempt < 5 && server_pid_ <= 0; attempt++) {
      pid_t pid = -1;
      std::string number = launch_server(pid);
      if (pid <= 0) continue;
      display_ = ":" + number;
      if (!number.empty() && capture("xdotool getdisplaygeometry 2>/dev/null").find(
                                 std::to_string(screen_width) + " " + std::to_string(screen_height)) == 0) {
        server_pid_ = pid;
        return;
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      display_.clear();
    }
  }

  std::string launch_server(pid_t &pid) {
    int fds[2];
    if (pipe(fds) != 0) return "";
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string screen = std::to_string(screen_width) + "x" + std::to_string(screen_height) + "x24";
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             "-noreset", static_cast<char *>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    return number;
  }

  std::string dir_;
  std::string display_;
  pid_t server_pid_ = -1;
  pid_t app_pid_ = -1;
};

// The application is built only with the platform layer; without it there is nothing to drive.
#define SKIP_WITHOUT_X(app)                                                                     \
  if (!std::filesystem::exists(XApp::build_dir() + "/bin/torvane"))                              \
    GTEST_SKIP() << "torvane is not built (the platform layer is missing from this tree)";      \
  if (!(app).has_server()) GTEST_SKIP() << "no X server could be started (Xvfb is missing or failed)"
