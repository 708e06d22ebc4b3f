// The application's user-visible texts: message boxes, captions, titles and the help text.
#pragma once

// Window titles.
constexpr const char *TEXT_TITLE = "Torvane";
constexpr const char *TEXT_TITLE_LAUNCHBOX = "Torvane - LaunchBox";
constexpr const char *TEXT_TITLE_BIOS = "Torvane - BIOS";
constexpr const char *TEXT_TITLE_PHYSICAL_CD = "Torvane - Physical CD-ROM";

// Captions of the message boxes.
constexpr const char *TEXT_CAPTION_BIOS_MISSING = "Torvane - BIOS missing";
constexpr const char *TEXT_CAPTION_BIOS_BOOT_FAILED = "Torvane - BIOS boot failed";
constexpr const char *TEXT_CAPTION_LOAD_FAILED = "Torvane - Load failed";
constexpr const char *TEXT_CAPTION_AUDIO_FAILED = "Torvane - Audio output failed";
constexpr const char *TEXT_CAPTION_SWAP_CD = "Torvane - Swap CD";
constexpr const char *TEXT_CAPTION_SWAP_CD_FAILED = "Torvane - Swap CD failed";
constexpr const char *TEXT_CAPTION_SAVE_STATES = "Torvane - Save states";
constexpr const char *TEXT_CAPTION_BIOS_PATCHES = "Torvane - BIOS patches";
constexpr const char *TEXT_CAPTION_COMMAND_LINE = "Torvane - Command line";
constexpr const char *TEXT_CAPTION_ABOUT = "About Torvane";

// Message texts. Those with printf conversions are formats; their arguments are named beside them.
constexpr const char *TEXT_BIOS_BOOT_FAILED =
    "The BIOS could not be booted. Check the BIOS mode and BIOS image.";
constexpr const char *TEXT_LOAD_FAILED =
    "The media could not be loaded. Check the image path or physical CD drive, BIOS mode, and BIOS "
    "file.";
constexpr const char *TEXT_NO_GAME_RUNNING = "No game is running.";
constexpr const char *TEXT_SWAP_CD_FAILED =
    "Could not swap to the physical CD-ROM drive. Check that a readable PC-FX CD-ROM is inserted "
    "and that the drive is available.";
// "load" or "save", the slot, the state file's path.
constexpr const char *TEXT_STATE_FAILED_FORMAT = "Could not %s state slot %d.\n\n%s";
constexpr const char *TEXT_BIOS_PATCHES =
    "BIOS patch options will be applied on the next soft reset or BIOS/game boot.\n\n"
    "Soft Reset reloads the BIOS image from disk, reapplies the selected in-memory patches, and then "
    "resets the emulated machine.\nThe BIOS file on disk is never modified.";
// The backend name, the audio output's last error.
constexpr const char *TEXT_AUDIO_FAILED_FORMAT = "Could not open %s audio.\n\n%s";
constexpr const char *TEXT_NO_AUDIO_ERROR = "No audio error has been recorded.";

// The needed BIOS, the executable's directory, the data directory.
constexpr const char *TEXT_BIOS_MISSING_FORMAT =
    "No suitable BIOS was found.\n\nNeeded for the current system mode: %s\n\n"
    "Place the BIOS next to torvane:\n%s\n\nor in the shared data folder:\n%s\n\n"
    "The core requires a 1 MB BIOS image; if the file exists but is still rejected, check that it "
    "is the correct dump.";
constexpr const char *TEXT_BIOS_NEEDED_PCFXGA = "PC-FXGA BIOS: pcfxga.rom or pcfxga.bin";
constexpr const char *TEXT_BIOS_NEEDED_PCFX =
    "PC-FX BIOS: pcfx.rom, pcfxbios.bin, pcfxv101.bin, or pcfx_bios.bin";
constexpr const char *TEXT_BIOS_NEEDED_AUTO =
    "PC-FX BIOS or PC-FXGA BIOS, depending on the loaded media";
// Shown for the data directory when it could not be determined.
constexpr const char *TEXT_SHARED_DIR_UNKNOWN = "~/.local/share/torvane";

// The About box: "Torvane", then this format filled with the video backend, the fullscreen mode
// ("borderless" or "exclusive"), the pixel format, the audio backend, "on" or "off" for the
// LaunchBox mode, the executable's directory and the data directory.
constexpr const char *TEXT_ABOUT_FORMAT =
    "Torvane\n"
    "Linux frontend/backend additions in this build.\n\nVideo backend: %s\nFullscreen mode: %s\n"
    "Compile-time pixel format: %s\nAudio backend: %s\n"
    "Input: two-player keyboard remapping + gamepad\nLaunchBox mode: %s\n\n"
    "BIOS search paths:\n%s\n%s";

constexpr const char *TEXT_VIDEO_BACKEND_NAME = "GDI";
constexpr const char *TEXT_PIXEL_FORMAT_NAME = "XRGB8888 32bpp";
constexpr const char *TEXT_AUDIO_BACKEND_NAME = "WaveOut";
constexpr const char *TEXT_AUDIO_BACKEND_UNKNOWN = "Unknown";

constexpr const char *TEXT_HELP =
    "Command line options:\n\n"
    "  torvane [options] [image]\n\n"
    "  --fullscreen           Start in fullscreen. F11 or Alt+Enter toggles at runtime.\n"
    "  --windowed             Override saved fullscreen and start windowed.\n"
    "  --fullscreen-mode=exclusive|borderless\n"
    "                         Stored only; fullscreen is always a borderless window here.\n"
    "  --launchbox            Console-like mode: hide the menu, default to fullscreen,\n"
    "                         and exit when RUN + SELECT are held for 3 seconds.\n"
    "  --load <path>          Load a disc image or HuEXE path.\n"
    "  --bios                 Boot the BIOS instead of loading media.\n"
    "  --auto | --pcfx | --pcfxga\n"
    "                         Select BIOS/system mode for this launch.\n"
    "  --audio=waveout       Override the saved audio backend.\n"
    "  --video=gdi           Override the saved video backend.\n"
    "  --gamepad | --no-gamepad Override gamepad enable state.\n\n"
    "LaunchBox example:\n"
    "  torvane --launchbox --fullscreen \"~/Games/PC-FX/Game.cue\"";

// The media dialog.
constexpr const char *TEXT_MEDIA_DIALOG_TITLE = "Load PC-FX / PC-FXGA image";
constexpr const char *TEXT_MEDIA_FILTER_NAME = "PC-FX / PC-FXGA images";
constexpr const char *TEXT_MEDIA_FILTER_PATTERNS =
    "*.cue;*.ccd;*.toc;*.chd;*.m3u;*.bin;*.iso;*.img;*.ex;*.exe";
constexpr const char *TEXT_ALL_FILES_FILTER_NAME = "All files";
constexpr const char *TEXT_ALL_FILES_FILTER_PATTERN = "*";

// Names of the running game that are not file names.
constexpr const char *GAME_NAME_BIOS = "bios";
constexpr const char *GAME_NAME_PHYSICAL_CD = "Physical CD-ROM";
constexpr const char *MEDIA_PATH_PHYSICAL_CD = "cdrom:";
