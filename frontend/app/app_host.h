// The application's side of the frame: the frame surface and its presentation, the pad words and
// mouse of both ports, the samples to the audio output, and F12.
#pragma once

#include <cstdint>

// Publishes the frame surface, hands it and the layout to the video output and the audio sink to
// the audio output.
void app_host_init();
// Shows the surface again with the current layout and filtering.
void app_host_repaint();
// Clears the surface to black and shows it.
void app_host_clear_picture();
int32_t app_host_source_width();
void app_host_mouse_reset();
// Whether F12 is held now.
bool app_host_quit_key_held();
// Whether RUN and SELECT are both held by one player, by keys or joystick.
bool app_host_run_and_select_held();
