// Joysticks through SDL2, on a virtual joystick: the reading the decode takes, and the pad bits.
#include "frontend/platform/platform_joystick.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/joystick.h"
#include "frontend/platform/test_joystick.h"

namespace {

// Follows input from a virtual joystick through SDL to the pad bits. The fixture attaches one
// device, test_joystick_set gives it a state, platform_joystick_read turns that into a
// JoystickReading, and joystick_decode makes the pad word. On the way down the reader is shut down
// before the device it may have open is detached.
class JoystickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_JOYSTICK_DISABLE_UDEV", "1", 1);
    ASSERT_TRUE(test_joystick_attach());
  }
  void TearDown() override {
    platform_joystick_shutdown();
    test_joystick_detach();
  }
};

TEST_F(JoystickTest, ReadingCarriesAxesHatAndButtons) {
  struct Case {
    const char *name;
    int16_t x, y;
    uint8_t hat, buttons;
    // SDL axes run from -32768 to 32767 and readings from 0 to 65535, so 32768 is added: 10000
    // becomes 42768, still below the 43690 where right begins.
    int64_t expect_x, expect_y;
    // Hat bits 1, 2, 4 and 8 are up, right, down and left; 1 | 2 gives 4500, and no bits give
    // 65535.
    uint32_t expect_pov, expect_buttons;
    uint16_t pad;  // what the decode makes of it
  };
  const Case cases[] = {
      {"centred", 0, 0, 0, 0, 32768, 32768, 65535, 0, 0},
      {"full left and up", -32768, -32768, 0, 0, 0, 0, 65535, 0, 0x800 | 0x100},
      {"full right and down", 32767, 32767, 0, 0, 65535, 65535, 65535, 0, 0x200 | 0x400},
      {"inside the dead zone", 10000, -10000, 0, 0, 42768, 22768, 65535, 0, 0},
      {"hat up and right", 0, 0, 1 | 2, 0, 32768, 32768, 4500, 0, 0x300},
      {"hat down and left", 0, 0, 4 | 8, 0, 32768, 32768, 22500, 0, 0xC00},
      {"buttons 1 and 8", 0, 0, 0, 0x81, 32768, 32768, 65535, 0x81, 0x081},
      {"buttons 2-7", 0, 0, 0, 0x7E, 32768, 32768, 65535, 0x7E, 0x07E},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test_joystick_set(c.x, c.y, c.hat, c.buttons);
    JoystickReading r;
    ASSERT_TRUE(platform_joystick_read(0, &r));
    EXPECT_TRUE(r.present);
    EXPECT_EQ(r.x, c.expect_x);
    EXPECT_EQ(r.y, c.expect_y);
    EXPECT_EQ(r.x_min, 0);
    EXPECT_EQ(r.x_max, 65535);
    EXPECT_EQ(r.pov, c.expect_pov);
    EXPECT_EQ(r.buttons, c.expect_buttons);
    EXPECT_EQ(joystick_decode(r), c.pad);
  }
}

TEST_F(JoystickTest, AMissingJoystickGivesNothing) {
  JoystickReading r;
  EXPECT_FALSE(platform_joystick_read(1, &r)) << "only one joystick is attached";
  // A failed read still fills in the reading as not present, so decoding it without looking at the
  // result gives no buttons.
  EXPECT_FALSE(r.present);
  EXPECT_EQ(joystick_decode(r), 0);
  EXPECT_FALSE(platform_joystick_read(2, &r));
  EXPECT_FALSE(platform_joystick_read(-1, &r));
}

}  // namespace
