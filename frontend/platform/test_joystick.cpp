// A software joystick for tests, on SDL's virtual joystick driver.
#include "frontend/platform/test_joystick.h"

#include <SDL.h>

namespace {

int device_index = -1;
SDL_Joystick *handle;  // held open so the values set stick to the device

}  // namespace

bool test_joystick_attach() {
  if (device_index >= 0) return true;
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
  device_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 8, 1);
  if (device_index < 0) return false;
  handle = SDL_JoystickOpen(device_index);
  return handle != nullptr;
}

void test_joystick_set(int16_t x, int16_t y, uint8_t hat, uint8_t buttons) {
  if (!handle) return;
  SDL_JoystickSetVirtualAxis(handle, 0, x);
  SDL_JoystickSetVirtualAxis(handle, 1, y);
  SDL_JoystickSetVirtualHat(handle, 0, hat);
  for (int b = 0; b < 8; b++) SDL_JoystickSetVirtualButton(handle, b, (buttons >> b) & 1);
}

void test_joystick_detach() {
  if (handle) SDL_JoystickClose(handle);
  handle = nullptr;
  if (device_index >= 0) SDL_JoystickDetachVirtual(device_index);
  device_index = -1;
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
}
