// Running the project's command-line tools from tests, each test in a scratch directory of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;  // exit status, or -1 when the tool did not exit normally
  std::string out, err;
};

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
uint32_t le32(const std::string &bytes, size_t at);
uint16_t le16(const std::string &bytes, size_t at);

// The bytes of record `name` in section `section` of a state file; empty when either is missing.
std::string state_record(const std::string &state, const char *section, const char *name);

// A fresh directory per test, removed with everything in it afterwards; the tools it runs come
// from the build's bin directory ($TORVANE_BUILD_DIR/bin).
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string &name) const { return dir_ + "/" + name; }
  // Runs program with args; its standard output and error are captured through files in the directory.
  ToolResult run_tool(const std::string &program, const std::vector<std::string> &args) const;

  std::string dir_;
};
