// Mouse: reports the movement since its last report, at most 127 units per axis, and two buttons.
#pragma once

struct PortDevice;

// A zero-filled mouse on the given port; null when the allocation fails.
PortDevice *port_mouse_create(int port);
