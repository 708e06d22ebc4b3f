// The platform calls for audio and joysticks that the application uses.
#pragma once

struct AudioSink;
struct JoystickReading;

// The host's audio device as a sink for the audio output; null when there is none.
const AudioSink *platform_audio_sink();
// Reads joystick id (0 or 1); false when it is missing or does not answer.
bool platform_joystick_read(int id, JoystickReading *reading);
