// Running the project's command-line tools from tests, each test in a scratch directory of its own.
#include "tests/support/tool_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// Gives tests a scratch directory, runs a built tool in a child process and picks apart the files
// it leaves. SetUp makes the directory that path() and run_tool depend on, and TearDown deletes
// it. run_tool sends the child's output to two files there and reads them back once the child has
// ended. The little-endian readers serve state_record, which finds one record in a state file
// already loaded as a string.
extern char **environ;

std::string read_file(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

uint32_t le32(const std::string &bytes, size_t at) {
  uint32_t v = 0;
  // Goes from the highest byte down, so 78 56 34 12 gives 0x12345678. The cast stops a signed char
  // from spreading its sign bit; the caller must ensure that four bytes exist at the position.
  for (int i = 3; i >= 0; i--) v = v << 8 | uint8_t(bytes[at + size_t(i)]);
  return v;
}

uint16_t le16(const std::string &bytes, size_t at) {
  return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// Walks the sections after the 32-byte header: a 32-byte name and a length, then the records,
// each a name length, the name, a data size and the data.
std::string state_record(const std::string &state, const char *section, const char *name) {
  size_t pos = 32;
  while (pos + 36 <= state.size()) {
    // Going through c_str() cuts the fixed 32-byte field at its first NUL, so padding does not
    // take part in the comparison.
    std::string section_name = state.substr(pos, 32).c_str();
    uint32_t length = le32(state, pos + 32);
    size_t records = pos + 36, end = records + length;
    if (end > state.size()) return {};
    if (section_name == section) {
      for (size_t r = records; r + 5 <= end;) {
        size_t n = uint8_t(state[r]);
        if (r + 5 + n > end) return {};
        std::string record_name = state.substr(r + 1, n);
        uint32_t size = le32(state, r + 1 + n);
        if (record_name == name) return state.substr(r + 5 + n, size);
        // The 5 is the name length byte plus the four-byte size: a two-letter name with 4 data
        // bytes moves r on by 11.
        r += 5 + n + size;
      }
      return {};
    }
    pos = end;
  }
  return {};
}

void ToolTest::SetUp() {
  std::string pattern = ::testing::TempDir() + "torvane-tool-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  ASSERT_NE(mkdtemp(buf.data()), nullptr);
  dir_ = buf.data();
}

void ToolTest::TearDown() {
  std::error_code ignored;
  // dir_ is still empty when SetUp failed, and then there is nothing to remove.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

ToolResult ToolTest::run_tool(const std::string &program, const std::vector<std::string> &args) const {
  ToolResult result;
  const char *build = std::getenv("TORVANE_BUILD_DIR");
  std::string tool = std::string(build ? build : ".") + "/bin/" + program;
  std::vector<std::string> words = args;
  words.insert(words.begin(), tool);
  std::vector<char *> argv;
  // The pointers refer into words, so the tool path has to be inserted before this loop and words
  // must stay unchanged until the spawn.
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string out_path = path("stdout.txt"), err_path = path("stderr.txt");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn returns the error number itself, which is why rc and not errno is turned into
    // text.
    ADD_FAILURE() << "cannot start " << tool << ": " << std::strerror(rc);
    return result;
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}
