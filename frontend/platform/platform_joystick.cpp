// Joysticks through SDL2, read into the record the application's decode takes.
#include "frontend/platform/platform_joystick.h"

#include <SDL.h>

#include "frontend/joystick.h"

namespace {

constexpr int JOYSTICK_PLAYERS = 2;

struct SdlJoysticks {
  bool started;  // false also after a failed start, which is tried again at the next read
  SDL_Joystick *stick[JOYSTICK_PLAYERS];
};

SdlJoysticks joysticks{false, {nullptr, nullptr}};

bool joysticks_start() {
  if (joysticks.started) return true;
  // Joysticks are read whether or not an SDL window has the focus (the window is GTK's).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
  SDL_JoystickEventState(SDL_IGNORE);  // polled once per frame, no event queue
  joysticks.started = true;
  return true;
}

// SDL's -32,768..32,767 as the 0..65,535 range of a Windows joystick axis.
int64_t axis_value(SDL_Joystick *stick, int axis) { return int64_t(SDL_JoystickGetAxis(stick, axis)) + 32768; }

}  // namespace

bool platform_joystick_read(int id, JoystickReading *out) {
  if (!out) return false;
  *out = JoystickReading{false, 0, JOYSTICK_POV_CENTRED, 0, 0, 0, 0, 0, 0};
  if (id < 0 || id >= JOYSTICK_PLAYERS || !joysticks_start()) return false;
  SDL_JoystickUpdate();  // also finds joysticks plugged in or out since the last read
  SDL_Joystick *&stick = joysticks.stick[id];
  if (stick && !SDL_JoystickGetAttached(stick)) {
    SDL_JoystickClose(stick);
    stick = nullptr;
  }
  if (!stick && id < SDL_NumJoysticks()) stick = SDL_JoystickOpen(id);
  if (!stick) return false;
  out->present = true;
  int buttons = SDL_JoystickNumButtons(stick);
  for (int b = 0; b < buttons && b < 32; b++)
    if (SDL_JoystickGetButton(stick, b)) out->buttons |= 1u << b;
  if (SDL_JoystickNumHats(stick) > 0) {
    Uint8 hat = SDL_JoystickGetHat(stick, 0);
    out->pov = joystick_pov_of_hat(hat & SDL_HAT_UP, hat & SDL_HAT_RIGHT, hat & SDL_HAT_DOWN, hat & SDL_HAT_LEFT);
  }
  int axes = SDL_JoystickNumAxes(stick);
  if (axes >= 1) {
    out->x = axis_value(stick, 0);
    out->x_max = 65535;
  }
  if (axes >= 2) {
    out->y = axis_value(stick, 1);
    out->y_max = 65535;
  }
  return true;
}

void platform_joystick_shutdown() {
  for (SDL_Joystick *&stick : joysticks.stick) {
    if (stick) SDL_JoystickClose(stick);
    stick = nullptr;
  }
  if (joysticks.started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  joysticks.started = false;
}
