// The rule both configuration dialogs apply to a key pressed while a field waits for its key.
#pragma once

#include <cstdint>

enum KeyCaptureResult : uint8_t {
  KEY_CAPTURE_KEEP,   // Escape: the field keeps its key and the capture ends
  KEY_CAPTURE_CLEAR,  // Delete or Backspace: the field becomes unmapped (0)
  KEY_CAPTURE_TAKE,   // any other key, Enter and Tab included: the field takes its code
};

KeyCaptureResult key_capture_classify(uint32_t code);
