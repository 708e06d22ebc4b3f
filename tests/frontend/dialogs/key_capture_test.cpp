// The capture rule of the configuration dialogs.
#include "frontend/dialogs/key_capture.h"

#include <gtest/gtest.h>

namespace {

// Checks how a key code pressed during a capture is classified, through a table of codes and
// expected results.
TEST(KeyCaptureTest, EscapeKeepsDeleteAndBackspaceClearEverythingElseIsTaken) {
  struct Case {
    const char *name;
    uint32_t code;
    KeyCaptureResult result;
  };
  // The numeric pad's Del has its own code, 0x6E, so it can be assigned although Delete (0x2E)
  // clears.
  const Case cases[] = {
      {"Escape", 0x1B, KEY_CAPTURE_KEEP},  {"Delete", 0x2E, KEY_CAPTURE_CLEAR}, {"Backspace", 0x08, KEY_CAPTURE_CLEAR},
      {"Enter", 0x0D, KEY_CAPTURE_TAKE},   {"Tab", 0x09, KEY_CAPTURE_TAKE},     {"Shift", 0x10, KEY_CAPTURE_TAKE},
      {"F12", 0x7B, KEY_CAPTURE_TAKE},     {"numeric-pad Del", 0x6E, KEY_CAPTURE_TAKE},
  };
  for (const Case &c : cases) EXPECT_EQ(key_capture_classify(c.code), c.result) << c.name;
}

}  // namespace
