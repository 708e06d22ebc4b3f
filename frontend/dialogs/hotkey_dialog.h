// "Configure Hotkeys": the key that opens the media dialog.
#pragma once

// Runs the dialog modally over the main window (disabled meanwhile; no frame runs). A captured key
// is the open-game key at once; OK saves the settings, Cancel, Escape and closing put the old key
// back. Returns true when confirmed. The caller raises and lowers its modal depth and sets its
// dialog-open flag around the call. Nothing happens (false) when the window cannot be created.
bool dialog_hotkeys_run();
