// Window tests' own X server: one Xvfb per test process (CTest runs every test case as its own
// process), found through -displayfd, stopped when the process ends; tests skip when none starts.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "frontend/platform/platform_clock.h"
#include "frontend/platform/platform_loop.h"

extern char **environ;

namespace x_session {

inline pid_t server_pid = -1;
inline std::string failure;  // why no server is there, for the skip message

inline void stop_server() {
  if (server_pid > 0) {
    kill(server_pid, SIGTERM);
    waitpid(server_pid, nullptr, 0);
    server_pid = -1;
  }
}

// Starts one Xvfb; the display number it chose, empty when it did not start.
inline std::string launch_server() {
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::string fd_text = std::to_string(fds[1]);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // The server goes with the test process however that ends (a crash or the watchdog included).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    close(fds[0]);
    int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
           "tcp", "-noreset", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return "";
  }
  server_pid = pid;
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  close(fds[0]);
  return number;
}

inline int run(const std::vector<std::string> &args, const char *out_path = nullptr);

inline bool start_server() {
  // Servers that other tests start at the same moment can race for a display number; a server
  // counts as started once a client can read its screen, and a lost race is tried again.
  std::string number;
  for (int attempt = 0; attempt < 5; attempt++) {
    number = launch_server();
    if (!number.empty()) {
      setenv("DISPLAY", (":" + number).c_str(), 1);
      if (run({"xdotool", "getdisplaygeometry"}) == 0) break;
    }
    stop_server();
    number.clear();
  }
  if (number.empty()) {
    failure = "Xvfb did not start (are the xvfb and xdotool packages installed?)";
    return false;
  }
  std::atexit(stop_server);
  setenv("GDK_BACKEND", "x11", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("GSETTINGS_BACKEND", "memory", 1);
  if (!platform_init()) {
    failure = "the toolkit cannot open the display";
    return false;
  }
  return true;
}

// Starts a program (its output to /dev/null unless out_path is given) without waiting for it.
inline pid_t spawn(const std::vector<std::string> &args, const char *out_path = nullptr) {
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path ? out_path : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for a started program while dispatching window events (it may be waiting on them);
// returns its exit status, -1 when it did not exit normally.
inline int wait_pumping(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (platform_is_initialised()) platform_wait_for_input(5);
    else usleep(2000);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run(const std::vector<std::string> &args, const char *out_path) {
  return wait_pumping(spawn(args, out_path));
}

// Dispatches events for about ms milliseconds.
inline void pump_for(int ms) {
  int64_t end = platform_clock_ticks() + int64_t(ms) * 1000000;
  while (platform_clock_ticks() < end) platform_wait_for_input(5);
}

// Dispatches events until done() holds or ms milliseconds have passed; returns done().
template <typename Predicate>
bool pump_until(Predicate done, int ms = 5000) {
  int64_t end = platform_clock_ticks() + int64_t(ms) * 1000000;
  while (!done() && platform_clock_ticks() < end) platform_wait_for_input(5);
  return done();
}

}  // namespace x_session

// A suite whose tests need the display: one server for the process, a watchdog per test so a
// window that never answers fails the test instead of hanging it.
class XSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (x_session::server_pid < 0 && x_session::failure.empty()) x_session::start_server();
  }
  void SetUp() override {
    if (!x_session::failure.empty()) GTEST_SKIP() << "no X server: " << x_session::failure;
    alarm(60);
  }
  void TearDown() override { alarm(0); }
};
