// The rule both configuration dialogs apply to a key pressed while a field waits for its key.
#include "frontend/dialogs/key_capture.h"

#include "frontend/keys.h"

namespace {

constexpr uint32_t VK_CODE_BACK = 0x08;
constexpr uint32_t VK_CODE_ESCAPE = 0x1B;

}  // namespace

KeyCaptureResult key_capture_classify(uint32_t code) {
  if (code == VK_CODE_ESCAPE) return KEY_CAPTURE_KEEP;
  if (code == VK_CODE_DELETE || code == VK_CODE_BACK) return KEY_CAPTURE_CLEAR;
  return KEY_CAPTURE_TAKE;
}
