// Gamepad: reports the host's pad word, with bits 12 and 14 turned into two toggled mode switches.
#pragma once

struct PortDevice;

// A zero-filled gamepad on the given port; null when the allocation fails.
PortDevice *port_gamepad_create(int port);
