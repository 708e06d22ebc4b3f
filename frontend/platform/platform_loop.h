// The toolkit's start-up and the event pump that the application's own main loop drives.
//
// Nothing runs frames from inside the toolkit: no idle or timer source is installed, so the nested
// loops of message boxes, the file chooser and tool windows dispatch window events only.
#pragma once

// Opens the display and initialises the toolkit; false (with the reason on stderr) when no display
// can be opened. Safe to call again: later calls return the first result.
bool platform_init();
bool platform_is_initialised();
// Dispatches every event that is already pending, without blocking.
void platform_pump_events();
// Blocks until at least one event has been dispatched or timeout_ms milliseconds have passed,
// then dispatches whatever else is pending.
void platform_wait_for_input(int timeout_ms);
// Dispatches events, blocking, until *done becomes true (a nested modal loop).
void platform_run_until(const bool *done);
