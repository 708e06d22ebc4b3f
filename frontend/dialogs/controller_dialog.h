// "Configure Controllers": both players' fourteen keys, captured one at a time from the keyboard.
#pragma once

// Runs the dialog modally over the main window (disabled meanwhile; no frame runs). Captured keys
// take effect in the key maps at once; OK saves the settings, Cancel, Escape and closing put all
// 28 keys back as they were. Returns true when confirmed. The caller raises and lowers its modal
// depth around the call. Nothing happens (false) when the window cannot be created.
bool dialog_controllers_run();
