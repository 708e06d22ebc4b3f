// The diagnostic log: which lines are written for frames, packets and Results accesses, only
// within the frame range, and how the range bounds are read.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/gpu3d/huc6273_fixture.h"

namespace huc6273_test {
namespace {

TEST(Huc6273LogBound, TheLeadingIntegerIsReadWithinRange) {
  struct Case {
    const char *text;
    int32_t expected;
  } cases[] = {
      {"12", 12},           {"  -1", -1},          {"+7x", 7},
      {"abc", 0},           {"", 0},               {"99999999999999", INT32_MAX},
      {"-99999999999999", INT32_MIN}, {"2147483647", INT32_MAX}, {"-2147483648", INT32_MIN},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(huc6273_log_parse_bound(c.text, 5), c.expected);
  }
  EXPECT_EQ(huc6273_log_parse_bound(nullptr, 5), 5);
}

// The environment is read once per process, so the whole log is one test; a FROM of -1 is an
// ordinary bound and does not make the log open again.
TEST_F(Huc6273Test, LinesAreWrittenWithinTheFrameRange) {
  const std::string path = ::testing::TempDir() + "huc6273-log-" + std::to_string(getpid());
  setenv("HUC_LOG", path.c_str(), 1);
  setenv("HUC_LOG_FROM", "-1", 1);
  setenv("HUC_LOG_TO", "1", 1);

  packet({header(12, 0, 2), 90});  // frame 0
  huc6273_start_frame();
  packet({header(12, 0, 2), 90});
  write(0x66, 0x00AB);
  read(0x66);
  write(FIFO, 0x0001);  // a FIFO sync is not a packet
  write(RAW_WINDOW, 0x0001);
  write(CMT_BYTE_COUNT, 2);  // in a list the same word is a one-word packet
  huc6273_start_frame();
  packet({header(12, 0, 2), 91});  // frame 2: after the range
  write(0x66, 0x00CD);
  huc6273_start_frame();

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            "CMD c002 005a\n"
            "FRAME 0\n"
            "CMD c002 005a\n"
            "WRRES 3 00ab\n"
            "RDRES 3 00ab\n"
            "CMD 0001\n"
            "FRAME 1\n");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace huc6273_test
