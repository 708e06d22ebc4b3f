// The calls the machine makes into the application during a frame; the application defines them.
#pragma once

#include <cstdint>

constexpr int FRAME_SURFACE_WIDTH = 512;
constexpr int FRAME_SURFACE_HEIGHT = 240;

// The 512 x 240 frame surface (0xFF000000 | R << 16 | G << 8 | B, 512 pixels a row) that KING
// writes one row into per visible line; owned and published by the video output.
extern uint32_t *gdi_surface_pointer;

void gdi_frame_begin(uint8_t huc6273_active);
void hostinput_poll();
uint16_t hostinput_read_pad(int port);
int32_t hostinput_mouse_dx();
int32_t hostinput_mouse_dy();
uint16_t hostinput_mouse_buttons();
void gdi_set_source_width(int32_t width);
void gdi_present();
void waveout_write(const int16_t *samples, int32_t frames);
