// The main window's commands on the core interface, the settings and the platform layer.
#include "frontend/app/app_window.h"

#include <cstdarg>
#include <cstdio>

#include "core/core.h"
#include "frontend/app/app_host.h"
#include "frontend/audio_ring.h"
#include "frontend/dialogs/controller_dialog.h"
#include "frontend/dialogs/hotkey_dialog.h"
#include "frontend/game_files.h"
#include "frontend/hotkeys.h"
#include "frontend/keymap.h"
#include "frontend/keys.h"
#include "frontend/layout.h"
#include "frontend/menu.h"
#include "frontend/paths.h"
#include "frontend/platform/platform_file_chooser.h"
#include "frontend/platform/platform_keys.h"
#include "frontend/platform/platform_menu.h"
#include "frontend/platform/platform_message_box.h"
#include "frontend/platform/platform_window.h"
#include "frontend/settings.h"
#include "frontend/texts.h"

// Carries out the main window's commands. Menu ids and key presses arrive through the callbacks
// that app_window_create registers, and end as changed settings, calls into the core, or the start
// and stop of a game. Boot and load share app_start, which closes the previous game, and
// app_game_started, which finishes a successful start. app_window holds the shared state: whether
// a game runs, whether the audio output is open, and the hold counters. After a change to what the
// hold depends on, app_apply_hold must run, or the audio keeps its old paused state.
AppWindow app_window;

namespace {

// A box text from one of the formats of texts.h.
__attribute__((format(printf, 1, 2))) std::string app_format(const char *format, ...) {
  // The first vsnprintf uses up its argument list, so the second pass, which writes the text,
  // needs the copy taken beforehand.
  va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // The extra byte is for the terminating zero that vsnprintf writes; the last resize cuts it off
  // again. A text of 5 characters gets a buffer of 6 and ends with size 5. A negative length,
  // meaning a format error, gives an empty string.
  std::string text(length > 0 ? size_t(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(length > 0 ? size_t(length) : 0);
  return text;
}

void app_set_title(const std::string &title) { platform_window_set_title(game_title_text(title).c_str()); }

// The backup memory of the running game, to or from the path fixed when it was loaded (the core
// replaces the file through a temporary one, so a failed save keeps the old file).
void app_backup_ram_file(bool load) {
  const std::string &path = app_window.backup_path;
  // The path is empty when game_backup_path failed in app_start. Loading then does nothing and the
  // game starts without its file; a save is reported, since the player's data is not kept.
  if (path.empty()) {
    if (!load) std::fprintf(stderr, "torvane: the backup memory path is too long; not saved\n");
    return;
  }
  // A failed load stays silent and the game goes on; only a failed save is worth a message.
  if (!core_backup_ram_file(path.c_str(), load) && !load)
    std::fprintf(stderr, "torvane: the backup memory could not be saved to %s\n", path.c_str());
}

void app_save_backup_if_named() {
  if (app_window.running && !app_window.game_name.empty()) app_backup_ram_file(false);
}

void app_repaint() { app_host_repaint(); }

void app_show_audio_error() {
  std::string text = app_format(TEXT_AUDIO_FAILED_FORMAT, audio_ring_backend_name(audio_ring_backend_id()),
                                audio_ring_last_error());
  app_message_box(TEXT_CAPTION_AUDIO_FAILED, text, APP_BOX_ERROR);
}

// Closes the running machine before a boot or load; its backup memory is saved first.
void app_stop_running_game() {
  if (!app_window.running) return;
  // The save comes first because it needs the machine still open and running still true;
  // app_save_backup_if_named does nothing once the flag is cleared.
  app_save_backup_if_named();
  system_close();
  // audio_open is left alone, so the output stays open for the next game and app_game_started does
  // not open it again.
  app_window.running = false;
}

// The steps after a successful boot or load: backup memory, audio, title, pacing.
void app_game_started(const std::string &title) {
  // Runs after the machine has been set up by the boot or load and before the main loop gives it
  // its first frame, so the game finds its saved data from the start.
  app_backup_ram_file(true);
  app_window.running = true;
  app_menu_sync();
  if (!app_window.audio_open) {
    app_apply_hold();
    // A failed open does not stop the game: it runs without sound, and because audio_open stays
    // false the next start tries again.
    if (audio_ring_open() != 0) {
      app_show_audio_error();
    } else {
      app_window.audio_open = true;
    }
  }
  app_apply_hold();
  app_window.quit = false;
  app_set_title(title);
  // Pacing restarts last, so the time spent loading or in an error box is not counted as frame
  // time.
  pacing_reset(app_window.pacing);
}

// Boots (empty path) or loads media after the BIOS check; the game name is set before the call, so
// the backup memory of a failed load is never written.
void app_start(const std::string &path) {
  std::string message;
  // Checked before anything is closed, so a missing BIOS leaves the running game as it was.
  if (!paths_check_bios_for_media(app_settings.system_mode, path, &message)) {
    app_message_box(TEXT_CAPTION_BIOS_MISSING, message, APP_BOX_ERROR);
    return;
  }
  app_push_core_settings();
  // Must come before game_name and backup_path are replaced below: the old game's backup memory is
  // saved here to the old path, and would otherwise land in the new game's file.
  app_stop_running_game();
  core_init(app_paths.base_dir.c_str());
  bool boot = path.empty();
  app_window.game_name = boot ? GAME_NAME_BIOS : game_name_for_media(path);
  // Without a usable path the game still starts; the empty path makes app_backup_ram_file skip the
  // load and report each save.
  if (!game_backup_path(app_paths.sram_dir, app_window.game_name, app_window.backup_path))
    app_window.backup_path.clear();
  port1_device = uint8_t(app_settings.port1_device);
  bool ok = boot ? system_boot_bios() : system_load_media(path.c_str());
  // The previous game is already closed at this point, so a failed start ends with no game at all:
  // names, menu, title and picture are put back to idle before the box appears.
  if (!ok) {
    app_window.game_name.clear();
    app_window.backup_path.clear();
    app_menu_sync();
    app_apply_hold();
    app_set_title(app_window.launchbox ? TEXT_TITLE_LAUNCHBOX : TEXT_TITLE);
    app_host_clear_picture();
    app_message_box(boot ? TEXT_CAPTION_BIOS_BOOT_FAILED : TEXT_CAPTION_LOAD_FAILED,
                    boot ? TEXT_BIOS_BOOT_FAILED : TEXT_LOAD_FAILED, APP_BOX_ERROR);
    return;
  }
  // Copied back in case the start changed the device, so the menu and the saved settings show the
  // one in use.
  app_settings.port1_device = port1_device;
  if (boot) {
    app_game_started(TEXT_TITLE_BIOS);
  } else if (cdif_is_physical_path(path.c_str())) {
    app_game_started(TEXT_TITLE_PHYSICAL_CD);
  } else {
    app_game_started(app_window.game_name);
  }
}

void app_swap_physical_cd() {
  if (!app_window.running) {
    app_message_box(TEXT_CAPTION_SWAP_CD, TEXT_NO_GAME_RUNNING, APP_BOX_INFORMATION);
    return;
  }
  // The machine keeps running, unlike with the menu's load of a physical CD, which restarts it.
  // game_name and backup_path are untouched, so saves still go under the name the game was started
  // with.
  if (disclist_swap(MEDIA_PATH_PHYSICAL_CD)) {
    app_set_title(TEXT_TITLE_PHYSICAL_CD);
    app_repaint();
  } else {
    app_message_box(TEXT_CAPTION_SWAP_CD_FAILED, TEXT_SWAP_CD_FAILED, APP_BOX_ERROR);
  }
}

void app_settings_changed() {
  app_menu_sync();
  settings_save();
}

void app_select_slot(int32_t slot) {
  app_settings.save_slot = slot;
  app_settings_changed();
}

// Handles the ids that only change a setting, then updates the menu and saves. False means the id
// is not one of them, and app_command goes on looking.
bool app_settings_command(int id) {
  AppSettings &s = app_settings;
  if (id >= ID_SYSTEM_MODE_PCFX && id <= ID_SYSTEM_MODE_AUTO) {
    // The value is the distance from the first id, so ID_SYSTEM_MODE_PCFX gives 0 and the next id
    // 1. The ids must stay consecutive and in the order of the mode values.
    s.system_mode = uint32_t(id - ID_SYSTEM_MODE_PCFX);
    app_push_core_settings();
  } else if (id == ID_SYSTEM_HUC6273) {
    s.huc6273_enabled = !s.huc6273_enabled;
    app_push_core_settings();
  } else if (id >= ID_SYSTEM_PATCH_SHORT_INTRO && id <= ID_SYSTEM_PATCH_AUTO_LAUNCH) {
    // Each id flips one bit and leaves the rest: the third id of the range has distance 2 and
    // toggles 1 << 2 = 4.
    s.bios_patch_bits ^= 1u << (id - ID_SYSTEM_PATCH_SHORT_INTRO);
    core_set_bios_patches(s.bios_patch_bits);
    if (app_window.running) app_message_box(TEXT_CAPTION_BIOS_PATCHES, TEXT_BIOS_PATCHES, APP_BOX_INFORMATION);
  } else if (id >= ID_AUDIO_CODEC_AUTO && id <= ID_AUDIO_CODEC_AUTO + 2) {
    s.adpcm_buggy_mode = uint32_t(id - ID_AUDIO_CODEC_AUTO);
    // The core takes both ADPCM settings in one call, so the unchanged one is passed along with
    // the new one.
    core_set_adpcm_mode(s.adpcm_buggy_mode, s.adpcm_click_suppression);
  } else if (id == ID_AUDIO_CLICK_SUPPRESSION) {
    s.adpcm_click_suppression = !s.adpcm_click_suppression;
    core_set_adpcm_mode(s.adpcm_buggy_mode, s.adpcm_click_suppression);
  } else if (id >= ID_AUDIO_SPEED_1 && id <= ID_AUDIO_SPEED_1 + 4) {
    s.cdrom_speed = menu_speed_of_id(id);
    core_set_cdrom_speed(s.cdrom_speed);
  } else if (id == ID_AUDIO_SEEK_DELAY) {
    s.seek_audio_delay = !s.seek_audio_delay;
    core_set_seek_delay(s.seek_audio_delay);
  } else if (id == ID_AUDIO_WAVEOUT) {
    audio_ring_select_backend(0);
  } else if (id == ID_INPUT_GAMEPAD) {
    hostinput_set_gamepad_enabled(!hostinput_gamepad_enabled());
  } else if (id == ID_INPUT_PORT1_PAD || id == ID_INPUT_PORT1_MOUSE) {
    // Only the setting changes here; app_start copies it to port1_device at the next boot or load.
    s.port1_device = id == ID_INPUT_PORT1_MOUSE ? 1 : 0;
    // Starts the tracker afresh, so movement from before the mouse was chosen is not carried over.
    if (s.port1_device == 1) app_host_mouse_reset();
  } else {
    return false;
  }
  app_settings_changed();
  return true;
}

// True means the press was used as a hotkey; a press with no action returns false.
bool app_key_down(const KeyPress &press) {
  switch (hotkey_action(press, app_settings.open_game_key, app_window.running)) {
    case HOTKEY_TOGGLE_FULLSCREEN: app_toggle_fullscreen(); return true;
    case HOTKEY_OPEN_MEDIA: app_open_media_dialog(); return true;
    case HOTKEY_SOFT_RESET: system_soft_reset(); return true;
    case HOTKEY_PREVIOUS_SLOT: app_select_slot(game_slot_previous(app_settings.save_slot)); return true;
    case HOTKEY_NEXT_SLOT: app_select_slot(game_slot_next(app_settings.save_slot)); return true;
    case HOTKEY_LOAD_STATE: app_state_slot_command(true); return true;
    case HOTKEY_SAVE_STATE: app_state_slot_command(false); return true;
    default: return false;
  }
}

void app_activated(bool active) {
  app_window.hold.active = active;
  app_apply_hold();
  if (active) app_repaint();
}

void app_minimised(bool minimised) {
  app_window.hold.minimised = minimised;
  app_apply_hold();
}

// The new size is not needed, since a repaint passes only the source width and the scaling.
void app_resized(int, int) { app_repaint(); }

void app_menu_loop(bool open) {
  // A depth instead of a flag, so nested menus balance: two opens need two closes before this
  // reason for the hold is gone. A raise without its lower would keep the audio held.
  if (open) audio_hold_raise(app_window.hold.menu_depth);
  else audio_hold_lower(app_window.hold.menu_depth);
  app_apply_hold();
}

}  // namespace

bool app_window_create(int client_width, int client_height) {
  PlatformWindowEvents events{};
  events.command = app_command;
  events.key_down = app_key_down;
  events.activated = app_activated;
  events.minimised = app_minimised;
  events.resized = app_resized;
  events.close_requested = app_close_window;
  events.menu_loop = app_menu_loop;
  const char *title = app_window.launchbox ? TEXT_TITLE_LAUNCHBOX : TEXT_TITLE;
  if (!platform_window_create(title, client_width, client_height, MENU_ITEMS, MENU_ITEM_COUNT, events))
    return false;
  // The size is set again after the menu bar is hidden, because removing the bar changes how much
  // of the window is client area.
  if (app_window.launchbox) {
    platform_window_show_menu_bar(false);
    platform_window_set_client_size(client_width, client_height);
  }
  // Set only after creation has succeeded; until then gdi_present shows nothing and
  // app_close_window returns at once.
  app_window.window_exists = true;
  return true;
}

// Holds the audio while the box is open. modal_depth is a counter, so a box shown from within
// another modal dialog does not release that dialog's hold when it closes.
void app_message_box(const char *caption, const std::string &text, AppBoxIcon icon) {
  audio_hold_raise(app_window.hold.modal_depth);
  app_apply_hold();
  platform_message_box(caption, text.c_str(), icon == APP_BOX_ERROR ? PLATFORM_BOX_ERROR : PLATFORM_BOX_INFORMATION);
  // The window may have been closed while the box was open, so it is raised only if it still
  // exists.
  if (app_window.window_exists) platform_window_raise();
  audio_hold_lower(app_window.hold.modal_depth);
  app_apply_hold();
}

// Builds the whole menu state from the settings and flags each time, so a command changes those
// first and then calls this.
void app_menu_sync() {
  MenuState state;
  menu_sync(app_settings, app_window.running, app_window.fullscreen, hostinput_gamepad_enabled(), state);
  platform_menu_apply(state);
}

void app_apply_hold() {
  app_window.hold.running = app_window.running;
  bool held;
  // held is read only when audio_hold_update returns true, so calling this without a change does
  // not touch the audio output.
  if (audio_hold_update(app_window.hold, held)) audio_ring_set_paused(held);
}

// Passes the full set of core options at once. It runs at start-up and again ahead of each boot or
// load, so the new machine starts with the current settings.
void app_push_core_settings() {
  const AppSettings &s = app_settings;
  core_set_bios_mode(s.system_mode);
  core_set_bios_patches(s.bios_patch_bits);
  core_set_adpcm_mode(s.adpcm_buggy_mode, s.adpcm_click_suppression);
  core_set_cdrom_speed(s.cdrom_speed);
  core_set_seek_delay(s.seek_audio_delay);
  core_set_huc6273(s.huc6273_enabled);
}

void app_boot_bios() { app_start(""); }

void app_load_media(const std::string &path) {
  // app_start takes an empty path as a BIOS boot, so it is dropped here; a file dialog left
  // without a choice must not restart the machine.
  if (!path.empty()) app_start(path);
}

void app_open_media_dialog() {
  // While this is set, shell_main_loop leaves the LaunchBox exit gesture and its timer alone.
  app_window.dialog_open = true;
  audio_hold_raise(app_window.hold.modal_depth);
  app_apply_hold();
  const PlatformFileFilter filters[] = {{TEXT_MEDIA_FILTER_NAME, TEXT_MEDIA_FILTER_PATTERNS},
                                        {TEXT_ALL_FILES_FILTER_NAME, TEXT_ALL_FILES_FILTER_PATTERN}};
  std::string path = platform_choose_file(TEXT_MEDIA_DIALOG_TITLE, filters, 2);
  if (app_window.window_exists) platform_window_raise();
  audio_hold_lower(app_window.hold.modal_depth);
  app_apply_hold();
  // The dialog's flag and hold are both released before the load, which may show boxes of its own
  // and starts the game's audio.
  app_window.dialog_open = false;
  app_load_media(path);
}

namespace {

// The Input menu's configuration dialogs: modal over the disabled main window with the audio
// held; the hotkey dialog also counts as an open dialog for the main loop.
void app_run_config_dialog(bool hotkeys) {
  if (hotkeys) app_window.dialog_open = true;
  audio_hold_raise(app_window.hold.modal_depth);
  app_apply_hold();
  if (hotkeys) dialog_hotkeys_run();
  else dialog_controllers_run();
  app_window.dialog_open = false;
  audio_hold_lower(app_window.hold.modal_depth);
  app_apply_hold();
}

}  // namespace

// Goes further than app_stop_running_game: the audio output is closed too, and the window returns
// to its idle title and black picture. With no game running, only the menu, names, title and
// picture are reset.
void app_close_game() {
  if (app_window.running) {
    app_save_backup_if_named();
    system_close();
    if (app_window.audio_open) {
      audio_ring_close();
      app_window.audio_open = false;
    }
    app_window.running = false;
  }
  app_menu_sync();
  app_apply_hold();
  // Cleared only after the save above, which needs both the name and the path.
  app_window.game_name.clear();
  app_window.backup_path.clear();
  app_set_title(TEXT_TITLE);
  app_host_clear_picture();
}

void app_close_window() {
  // Makes a second call do nothing. shell_main_loop calls this once more on its way out, even when
  // a menu command or the window itself has already closed everything.
  if (!app_window.window_exists) return;
  // Saved here and again by the close of the game, as the original program did.
  app_save_backup_if_named();
  settings_save();
  app_close_game();
  // The output can be open with no game running: when a load fails after another game was playing,
  // that game is closed but its audio stays open, and app_close_game skips it.
  if (app_window.audio_open) {
    audio_ring_close();
    app_window.audio_open = false;
  }
  // Comes last because app_close_game still sets the title, the menu and the picture of this
  // window.
  platform_window_destroy();
  app_window.window_exists = false;
  // Ends shell_main_loop, which tests the flag after handling events.
  app_window.quit = true;
}

void app_state_slot_command(bool load) {
  if (!app_window.running || app_window.game_name.empty()) {
    app_message_box(TEXT_CAPTION_SAVE_STATES, TEXT_NO_GAME_RUNNING, APP_BOX_INFORMATION);
    return;
  }
  int32_t slot = app_settings.save_slot;
  std::string path;
  // False when no path can be built for this name and slot; the core is then not called, and the
  // failure is reported by the same box as a failed load or save.
  bool ok = game_state_path(app_paths.sstates_dir, app_window.game_name, slot, path);
  // The core writes the state through a temporary file, so a failed save keeps the old one.
  if (ok) ok = state_file(path.c_str(), load);
  // Shows the surface again at once after a load, without waiting for the next frame.
  if (ok && load) app_repaint();
  if (!ok) {
    std::string text = app_format(TEXT_STATE_FAILED_FORMAT, load ? "load" : "save", int(slot), path.c_str());
    app_message_box(TEXT_CAPTION_SAVE_STATES, text, APP_BOX_ERROR);
  }
}

void app_toggle_fullscreen() {
  // The audio is held during the switch under its own counter, so this hold ends independently of
  // menus and dialogs.
  audio_hold_raise(app_window.hold.move_depth);
  app_apply_hold();
  app_window.fullscreen = !app_window.fullscreen;
  platform_window_set_fullscreen(app_window.fullscreen);
  // LaunchBox mode has no menu bar in its window, so the bar is hidden again after the return from
  // fullscreen.
  if (!app_window.fullscreen && app_window.launchbox) platform_window_show_menu_bar(false);
  app_settings.fullscreen = app_window.fullscreen;
  app_menu_sync();
  app_repaint();
  settings_save();
  audio_hold_lower(app_window.hold.move_depth);
  app_apply_hold();
}

void app_fit_window_to_scale(int32_t scale) {
  int32_t width, height;
  // Uses the current source width, so the same scale can give a different window size when the
  // game's picture width differs.
  layout_client_size_for_scale(scale, app_host_source_width(), width, height);
  platform_window_set_client_size(width, height);
}

void app_set_window_size(int32_t scale) {
  // Fullscreen is left first, so that the new client size applies to the normal window.
  if (app_window.fullscreen) app_toggle_fullscreen();
  app_settings.scaling = layout_scaling(scale, SCALE_MODE_FIXED, app_settings.scaling.smooth);
  // Takes the scale from the stored settings, not from the argument, so the window matches
  // whatever layout_scaling accepted.
  app_fit_window_to_scale(app_settings.scaling.scale);
  app_repaint();
  app_settings_changed();
}

void app_set_scale_mode(int32_t mode) {
  // Only the fixed mode ties the window to the picture, so it leaves fullscreen and resizes. The
  // other modes keep the window as it is and change only how the picture is laid out in it.
  if (mode == SCALE_MODE_FIXED) {
    if (app_window.fullscreen) app_toggle_fullscreen();
    app_settings.scaling = layout_scaling(app_settings.scaling.scale, SCALE_MODE_FIXED, app_settings.scaling.smooth);
    app_fit_window_to_scale(app_settings.scaling.scale);
  } else {
    app_settings.scaling = layout_scaling(app_settings.scaling.scale, mode, app_settings.scaling.smooth);
  }
  app_repaint();
  app_settings_changed();
}

void app_show_about() {
  const char *mode = app_settings.fullscreen_mode == 1 ? "borderless" : "exclusive";
  // An empty directory is shown as a dot, the current directory.
  const std::string exe = app_paths.exe_dir.empty() ? "." : app_paths.exe_dir;
  std::string text = app_format(TEXT_ABOUT_FORMAT, TEXT_VIDEO_BACKEND_NAME, mode, TEXT_PIXEL_FORMAT_NAME,
                                TEXT_AUDIO_BACKEND_NAME, app_window.launchbox ? "on" : "off", exe.c_str(),
                                app_paths.shared_dir.c_str());
  app_message_box(TEXT_CAPTION_ABOUT, text, APP_BOX_INFORMATION);
}

void app_show_help() { app_message_box(TEXT_CAPTION_COMMAND_LINE, TEXT_HELP, APP_BOX_INFORMATION); }

// Tries the settings first, then the ranges whose distance from the first id is the value, and
// last the single commands. An id that matches none is ignored.
void app_command(int32_t id) {
  if (app_settings_command(id)) return;
  if (id >= ID_STATE_SLOT_0 && id <= ID_STATE_SLOT_0 + 9) {
    app_select_slot(id - ID_STATE_SLOT_0);
    return;
  }
  if (id >= ID_VIDEO_SIZE_1 && id <= ID_VIDEO_SIZE_1 + 5) {
    // Scales count from 1: ID_VIDEO_SIZE_1 gives 1 and the last of the six ids, at distance 5,
    // gives 6.
    app_set_window_size(id - ID_VIDEO_SIZE_1 + 1);
    return;
  }
  if (id >= ID_VIDEO_FIXED && id <= ID_VIDEO_FIXED + 3) {
    // The distance is passed on as the scale mode, so these four ids must stay in the order of the
    // SCALE_MODE values.
    app_set_scale_mode(id - ID_VIDEO_FIXED);
    return;
  }
  switch (id) {
    case ID_FILE_OPEN: app_open_media_dialog(); break;
    case ID_FILE_PHYSICAL_CD: app_load_media(MEDIA_PATH_PHYSICAL_CD); break;
    case ID_FILE_SWAP_PHYSICAL_CD: app_swap_physical_cd(); break;
    case ID_FILE_BOOT_BIOS: app_boot_bios(); break;
    case ID_FILE_CLOSE: app_close_game(); break;
    case ID_FILE_EXIT: app_close_window(); break;
    // Tested here because the menu command arrives without the running flag that app_key_down
    // hands to hotkey_action.
    case ID_SYSTEM_SOFT_RESET: if (app_window.running) system_soft_reset(); break;
    case ID_STATE_LOAD: app_state_slot_command(true); break;
    case ID_STATE_SAVE: app_state_slot_command(false); break;
    case ID_STATE_PREVIOUS: app_select_slot(game_slot_previous(app_settings.save_slot)); break;
    case ID_STATE_NEXT: app_select_slot(game_slot_next(app_settings.save_slot)); break;
    case ID_VIDEO_SMOOTH:
      // Changes only the filtering; scale, mode and window size stay, so a repaint is enough to
      // show it.
      app_settings.scaling.smooth = !app_settings.scaling.smooth;
      app_repaint();
      app_settings_changed();
      break;
    case ID_VIDEO_FULLSCREEN: app_toggle_fullscreen(); break;
    case ID_HELP_ABOUT: app_show_about(); break;
    case ID_INPUT_CONTROLLERS: app_run_config_dialog(false); break;
    case ID_INPUT_HOTKEYS: app_run_config_dialog(true); break;
    default: break;
  }
}
