// The torvane application end to end: the real binary in its own X server, from scratch
// directories, driven with xdotool and read back through screenshots, files and its exit code.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "tests/frontend/app/x_app.h"

namespace {

// The program's register r20 (the demo's frame counter) in a state file.
bool state_r20(const std::string &path, uint32_t &r20) {
  // Finds the record by its name with a length byte in front, skips the four bytes after it and
  // reads the register at 20 * 4 = 80 in the 128-byte block. The whole block must lie within the
  // file, so a truncated state returns false and leaves r20 alone.
  std::string bytes = XApp::read_file(path);
  size_t at = bytes.find(std::string("\x05P_REG", 6));
  if (at == std::string::npos || at + 6 + 4 + 128 > bytes.size()) return false;
  std::memcpy(&r20, bytes.data() + at + 6 + 4 + 20 * 4, 4);
  return true;
}

// The rows of the window's client area that show any of the picture. The menu bar is the run of
// rows at the top whose right-most pixel has the colour of the window's top-right pixel (its
// bottom edge line may be counted as a row of the picture).
int picture_rows(XApp &app, const std::string &window, int &width) {
  int x, y, w, h;
  if (!app.geometry(window, x, y, w, h)) return -1;
  width = w;
  RgbImage shot = app.screenshot();
  // A window reaching past the right or bottom edge of the screenshot gives -1 in place of a pixel
  // read outside the image.
  if (shot.rgb.empty() || x + w > shot.width || y + h > shot.height) return -1;
  int top = y;
  uint32_t bar = shot.pixel(x + w - 2, y);
  // A black pixel in the corner means there is no menu bar to skip, so counting starts at the
  // window's top row.
  if (bar != 0)
    while (top < y + h && shot.pixel(x + w - 2, top) == bar) top++;
  int rows = 0;
  for (int row = top; row < y + h; row++) {
    bool lit = false;
    // One non-black pixel makes a row count, so black bars above and below a 4:3 picture are left
    // out, but so is any row of the picture that is black throughout.
    for (int col = x; col < x + w && !lit; col++) lit = shot.pixel(col, row) != 0;
    rows += lit;
  }
  return rows;
}

// Waits (the first frames may take a while on a loaded machine) until the picture shows about the
// expected number of rows; the last count.
int wait_picture_rows(XApp &app, const std::string &window, int &width, int expected) {
  int rows = -1;
  for (int i = 0; i < 50; i++) {
    rows = picture_rows(app, window, width);
    // Uses the same tolerance of one row as the callers' checks. After 50 tries, at least five
    // seconds, the last count is returned so that the failed check shows it.
    if (rows >= expected - 1 && rows <= expected + 1) break;
    XApp::sleep_ms(100);
  }
  return rows;
}

TEST(App, BootsTheBiosShowsThePictureAndQuitsOnF12) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  int width = 0;
  // The client area is 512 pixels wide, and 512 * 3 / 4 = 384.
  EXPECT_NEAR(wait_picture_rows(app, window, width, 384), 384, 1) << "the picture is not shown at 4:3";
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
  // The settings are written when the window closes.
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() + "/conf/torvane_win32.ini"));
}

TEST(App, TheHelpBoxListsTheOptions) {
  XApp app;
  SKIP_WITHOUT_X(app);
  app.start_app({"--help"});
  // What a message box says also appears on stderr as its title, a colon and the text; the tests
  // read it there because a screenshot gives no text.
  ASSERT_TRUE(app.wait_stderr("Torvane - Command line: Command line options:\n\n  torvane [options] [image]"))
      << app.stderr_text();
  // The box has to be closed before the main window is looked for.
  ASSERT_TRUE(app.dismiss_box("Torvane - Command line"));
  ASSERT_FALSE(app.wait_window("Torvane").empty());
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, WithoutABiosTheBoxSaysWhereToPutOneAndF12StillQuits) {
  XApp app;
  SKIP_WITHOUT_X(app);
  // No BIOS was written to the scratch directories, so the search has to fail.
  app.start_app({"--bios"});
  ASSERT_TRUE(app.wait_stderr("Torvane - BIOS missing: No suitable BIOS was found.")) << app.stderr_text();
  EXPECT_TRUE(app.wait_stderr(app.data_dir()));
  ASSERT_TRUE(app.dismiss_box("Torvane - BIOS missing"));
  ASSERT_FALSE(app.wait_window("Torvane").empty());
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, AFailedLoadLeavesNoGameRunningAndLaunchBoxStillHasAWayOut) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  std::string bogus = app.dir() + "/bogus.cue";
  std::ofstream(bogus) << "this is not a cue sheet\n";
  app.start_app({"--launchbox", "--windowed", bogus});
  ASSERT_TRUE(app.wait_stderr("Torvane - Load failed")) << app.stderr_text();
  ASSERT_TRUE(app.dismiss_box("Torvane - Load failed"));
  // With no game loaded the title carries just the mode, which shows that the failed image was not
  // kept as the current game.
  ASSERT_FALSE(app.wait_window("Torvane - LaunchBox").empty()) << app.stderr_text();
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, SavingASlotWritesItAtomicallyAndLoadingItRestoresTheMachine) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  XApp::sleep_ms(300);
  std::string sstates = app.data_dir() + "/sstates";
  app.xdotool("key F8");
  std::string slot0 = sstates + "/bios_0.sts", slot1 = sstates + "/bios_1.sts";
  // Waits up to two seconds for the name to appear and then reads the file at once, so this relies
  // on the state showing up under its final name only when it is complete.
  for (int i = 0; i < 100 && !std::filesystem::exists(slot0); i++) XApp::sleep_ms(20);
  ASSERT_TRUE(std::filesystem::exists(slot0)) << app.stderr_text();
  XApp::sleep_ms(3000);  // some 180 frames on
  // Loads slot 0, moves on to slot 1 and saves there, so the second file holds the machine shortly
  // after the load.
  app.xdotool("key F7 F9 F8");
  for (int i = 0; i < 100 && !std::filesystem::exists(slot1); i++) XApp::sleep_ms(20);
  ASSERT_TRUE(std::filesystem::exists(slot1)) << app.stderr_text();
  uint32_t saved = 0, after_load = 0;
  ASSERT_TRUE(state_r20(slot0, saved));
  ASSERT_TRUE(state_r20(slot1, after_load));
  EXPECT_GE(after_load, saved);
  // Without a working load the counters would differ by the roughly 180 frames slept through; 60
  // leaves about one second for the keys and the save. The check before it matters because the
  // subtraction is unsigned.
  EXPECT_LT(after_load - saved, 60u) << "the load did not bring the frame counter back";
  // A leftover temporary file would mean that a save was not carried through to its final name.
  for (const auto &entry : std::filesystem::directory_iterator(sstates))
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  EXPECT_EQ(app.quit_with_f12(), 0);
  // Read after the quit because the settings are written when the window closes. F9 moved the
  // selection, so slot 1 must be the one stored.
  EXPECT_NE(XApp::read_file(app.data_dir() + "/conf/torvane_win32.ini").find("Slot=1"), std::string::npos);
}

TEST(App, StateSlotFailuresShowTheirBoxesAndKeepWhatWasThere) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  // Something that is not a state file stands where slot 0's file would go.
  std::string slot0 = app.data_dir() + "/sstates/bios_0.sts";
  // A directory with a file in it cannot be replaced by renaming a file over it, so the save has
  // to fail, and the file inside shows whether anything was removed.
  std::filesystem::create_directories(slot0);
  std::ofstream(slot0 + "/keep") << "x";
  // The BIOS is there but was not asked for, so no game is running and the load key has to
  // complain.
  app.start_app({});
  std::string window = app.wait_window("Torvane");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  app.xdotool("key F7");
  ASSERT_TRUE(app.wait_stderr("Torvane - Save states: No game is running.")) << app.stderr_text();
  ASSERT_TRUE(app.dismiss_box("Torvane - Save states"));
  // xdotool sends keys to whichever window has the focus, so the focus goes back to the main
  // window after each box.
  app.xdotool("windowfocus --sync " + window);
  app.xdotool("key ctrl+o");
  std::string chooser = app.wait_window("Load PC-FX / PC-FXGA image");
  ASSERT_FALSE(chooser.empty());
  app.xdotool("windowfocus --sync " + chooser);
  app.xdotool("key Escape");  // cancelled: nothing is loaded
  XApp::sleep_ms(300);
  EXPECT_FALSE(app.wait_window("Torvane").empty());
  // The second run uses the same directories, so the obstacle in slot 0 is still there when the
  // BIOS runs.
  app.stop_app();
  app.start_app({"--bios"});
  window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  app.xdotool("key F8");
  EXPECT_TRUE(app.wait_stderr("Torvane - Save states: Could not save state slot 0.\n\n" + slot0))
      << app.stderr_text();
  EXPECT_TRUE(app.dismiss_box("Torvane - Save states"));
  EXPECT_TRUE(std::filesystem::exists(slot0 + "/keep"));
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, F11GoesFullscreenOverTheScreenAndBack) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  int x, y, w, h;
  ASSERT_TRUE(app.geometry(window, x, y, w, h));
  int windowed_w = w, windowed_h = h;
  app.xdotool("key F11");
  // The window changes size some time after the key, so its geometry is polled for about two
  // seconds; the checks after the loop judge the last size seen.
  for (int i = 0; i < 100 && !(w == XApp::screen_width && h == XApp::screen_height); i++) {
    XApp::sleep_ms(20);
    app.geometry(window, x, y, w, h);
  }
  EXPECT_EQ(w, XApp::screen_width);
  EXPECT_EQ(h, XApp::screen_height);
  app.xdotool("key F11");
  // Waiting for the width is enough, since the same call also refreshes the height.
  for (int i = 0; i < 100 && w != windowed_w; i++) {
    XApp::sleep_ms(20);
    app.geometry(window, x, y, w, h);
  }
  EXPECT_EQ(w, windowed_w);
  EXPECT_EQ(h, windowed_h);
  EXPECT_EQ(app.quit_with_f12(), 0);
}

TEST(App, ScaleModesByWindowSize) {
  const struct {
    const char *name;
    const char *video;
    int width, rows;
  } cases[] = {
      {"fixed 3x sizes the window", "Scale=3\nScaleMode=0\n", 3 * 256, 3 * 240},
      {"stretch fills the start-up client area", "Scale=3\nScaleMode=1\n", 512, 480},
      {"keep 4:3 in the start-up client area", "ScaleMode=2\n", 512, 384},
  };
  // Fixed scaling gives 3 * 256 = 768 by 3 * 240 = 720. The stretch case sets the same Scale=3 but
  // must keep the 512 by 480 start-up area, so the factor counts in fixed mode alone.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A new instance for each case keeps the settings saved by one run out of the next.
    XApp app;
    SKIP_WITHOUT_X(app);
    ASSERT_TRUE(app.write_bios());
    std::filesystem::create_directories(app.data_dir() + "/conf");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program starts.
    std::ofstream(app.data_dir() + "/conf/torvane_win32.ini") << "[Config]\nVersion=9\n[Video]\n" << c.video;
    app.start_app({"--bios"});
    std::string window = app.wait_window("Torvane - BIOS");
    ASSERT_FALSE(window.empty()) << app.stderr_text();
    int width = 0;
    int rows = wait_picture_rows(app, window, width, c.rows);
    EXPECT_EQ(width, c.width);
    EXPECT_NEAR(rows, c.rows, 1);  // the menu bar's bottom edge line may count
    EXPECT_EQ(app.quit_with_f12(), 0);
  }
}

TEST(App, TheVideoMenuSizesTheWindowAndTheSettingIsSaved) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  // F10 opens the File menu; three menus on is Video, whose third item is "Window size 3x".
  for (const char *key : {"F10", "Right", "Right", "Right", "Down", "Down", "Down", "Return"}) {
    app.xdotool(std::string("key ") + key);
    // Gives the menu time to react, since each key depends on the state the one before it left.
    XApp::sleep_ms(250);
  }
  int x = 0, y = 0, w = 0, h = 0;
  for (int i = 0; i < 100 && w != 3 * 256; i++) {
    app.geometry(window, x, y, w, h);
    XApp::sleep_ms(20);
  }
  EXPECT_EQ(w, 3 * 256);
  // The menu had the keyboard, so the focus is set again before F12 is sent.
  app.xdotool("windowfocus --sync " + window);
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
  std::string ini = XApp::read_file(app.data_dir() + "/conf/torvane_win32.ini");
  // Both keys matter: the scale has an effect just with ScaleMode 0, the fixed mode, so the menu
  // item has to store the two together.
  EXPECT_NE(ini.find("Scale=3"), std::string::npos);
  EXPECT_NE(ini.find("ScaleMode=0"), std::string::npos);
}

TEST(App, HelpAboutNamesTheBackendsAndTheBiosSearchPaths) {
  XApp app;
  SKIP_WITHOUT_X(app);
  app.start_app({});
  std::string window = app.wait_window("Torvane");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  for (const char *key : {"F10", "Left", "Down", "Return"}) {  // the last menu, Help, and About
    app.xdotool(std::string("key ") + key);
    XApp::sleep_ms(250);
  }
  ASSERT_TRUE(app.wait_stderr("About Torvane: Torvane\n")) << app.stderr_text();
  EXPECT_TRUE(app.wait_stderr("Video backend: GDI\nFullscreen mode: borderless\n"));
  // The program's own directory comes before the data directory. It is made canonical here because
  // the box shows the path with links resolved.
  EXPECT_TRUE(app.wait_stderr("LaunchBox mode: off\n\nBIOS search paths:\n" +
                              std::filesystem::canonical(XApp::build_dir() + "/bin").string() + "\n" +
                              app.data_dir()));
  ASSERT_TRUE(app.dismiss_box("About Torvane"));
  app.xdotool("windowfocus --sync " + window);
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, LaunchBoxStartsFullscreenAndItsGestureQuits) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--launchbox", "--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  // LaunchBox mode starts fullscreen, without a menu bar.
  int x = 0, y = 0, w = 0, h = 0;
  for (int i = 0; i < 100 && w != XApp::screen_width; i++) {
    app.geometry(window, x, y, w, h);
    XApp::sleep_ms(20);
  }
  EXPECT_EQ(w, XApp::screen_width);
  EXPECT_EQ(h, XApp::screen_height);
  app.xdotool("windowfocus --sync " + window);
  // Leaving fullscreen gives the 512 x 480 client area back, still without a menu bar.
  app.xdotool("key F11");
  // Waits for any width other than the screen's, so a wrong windowed size ends the loop and is
  // reported by the checks below.
  for (int i = 0; i < 100 && w == XApp::screen_width; i++) {
    XApp::sleep_ms(20);
    app.geometry(window, x, y, w, h);
  }
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 480);
  app.xdotool("windowfocus --sync " + window);
  // Both keys stay down until the keyup below, because the gesture depends on how long they are
  // held together.
  app.xdotool("keydown Return keydown Shift_R");
  XApp::sleep_ms(1500);
  // -1 means the program is still running. About 1.6 seconds have passed here, and the wait below
  // adds up to four more, which takes the hold past the three-second mark.
  EXPECT_EQ(app.wait_app(0.1), -1) << "quit before three seconds";
  int code = app.wait_app(4);
  // The X server keeps the keys pressed after the program has gone, so they are released before
  // the exit code is judged.
  app.xdotool("keyup Shift_R keyup Return");
  EXPECT_EQ(code, 0) << app.stderr_text();
}

TEST(App, RunShDemoBootsTheDemoImage) {
  XApp app;
  SKIP_WITHOUT_X(app);
  // No BIOS is written beforehand: the script has to supply the image that is booted.
  app.start_program(XApp::source_dir() + "/run.sh", {"--demo"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  int width = 0;
  EXPECT_NEAR(wait_picture_rows(app, window, width, 384), 384, 1);
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

// A one-track data disc of a few raw sectors, as a cue sheet and its image.
std::string write_tiny_disc(XApp &app, const std::string &name) {
  std::string bin = app.dir() + "/" + name + ".bin", cue = app.dir() + "/" + name + ".cue";
  // 300 sectors are four seconds at 75 per second. They are all zeros, without sync or header,
  // which is enough for tests that look just at titles and backup files.
  std::ofstream(bin, std::ios::binary) << std::string(2352 * 300, '\0');
  std::ofstream(cue) << "FILE \"" << name << ".bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  return cue;
}

TEST(App, LoadsADiscFromTheCommandLineAndThroughTheFileChooser) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  std::string first = write_tiny_disc(app, "first"), second = write_tiny_disc(app, "second");
  app.start_app({first});
  // Shows that the title follows the image's file name, which the tests use to tell which disc is
  // loaded.
  std::string window = app.wait_window("first.cue");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  app.xdotool("key ctrl+o");
  std::string chooser = app.wait_window("Load PC-FX / PC-FXGA image");
  ASSERT_FALSE(chooser.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + chooser);
  // Ctrl+L brings up the chooser's path entry, so the full path can be typed and the directory it
  // starts in does not matter.
  app.xdotool("key ctrl+l");
  XApp::sleep_ms(200);
  // The quotes keep the path together as one argument.
  app.xdotool("type --delay 10 '" + second + "'");
  XApp::sleep_ms(300);
  app.xdotool("key Return");
  EXPECT_FALSE(app.wait_window("second.cue").empty()) << app.stderr_text();
  // Quits before the sizes are checked, so the backup memory of the second game has been written
  // as well.
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
  // Each game's backup memory went to its own file.
  EXPECT_EQ(std::filesystem::file_size(app.data_dir() + "/sram/first.cue.srm"), 65536u);
  EXPECT_EQ(std::filesystem::file_size(app.data_dir() + "/sram/second.cue.srm"), 65536u);
}

// Whether the 16-bit samples of the audio file between two byte offsets are all zero.
bool silent_between(const std::string &bytes, size_t from, size_t to) {
  // Rounds down to a multiple of four, one stereo pair of 16-bit samples, so the scan never starts
  // in the middle of a sample.
  from &= ~size_t(3);
  for (size_t i = from; i + 1 < to && i + 1 < bytes.size(); i += 2)
    if (bytes[i] != 0 || bytes[i + 1] != 0) return false;
  // An empty range counts as silent, so a device that gets no data at all passes the menu check.
  // The check for sound while running first asserts that the file has grown.
  return true;
}

TEST(App, AudioReachesTheDeviceWhileRunningAndStopsWhileAMenuIsOpen) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  app.start_app({"--bios"});
  std::string window = app.wait_window("Torvane - BIOS");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  app.xdotool("windowfocus --sync " + window);
  XApp::sleep_ms(1000);
  // File sizes serve as time marks: what is added between two of them was played in that interval.
  // The file is read after the second mark, so it holds the whole range.
  size_t running_from = std::filesystem::file_size(app.audio_file());
  XApp::sleep_ms(500);
  size_t running_to = std::filesystem::file_size(app.audio_file());
  std::string bytes = XApp::read_file(app.audio_file());
  ASSERT_GT(running_to, running_from);
  EXPECT_FALSE(silent_between(bytes, running_from, running_to)) << "no sound while running";
  app.xdotool("key F10");  // opens the menu bar
  // Leaves time for sound that was already queued to run out before the silent stretch is
  // measured.
  XApp::sleep_ms(500);
  size_t menu_from = std::filesystem::file_size(app.audio_file());
  XApp::sleep_ms(500);
  size_t menu_to = std::filesystem::file_size(app.audio_file());
  bytes = XApp::read_file(app.audio_file());
  EXPECT_TRUE(silent_between(bytes, menu_from, menu_to)) << "sound while a menu is open";
  app.xdotool("key Escape");
  XApp::sleep_ms(500);
  size_t again_from = std::filesystem::file_size(app.audio_file());
  XApp::sleep_ms(500);
  size_t again_to = std::filesystem::file_size(app.audio_file());
  bytes = XApp::read_file(app.audio_file());
  EXPECT_FALSE(silent_between(bytes, again_from, again_to)) << "no sound after the menu closed";
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
}

TEST(App, ATitleFromAFileNameThatIsNotUtf8IsShownReadably) {
  XApp app;
  SKIP_WITHOUT_X(app);
  ASSERT_TRUE(app.write_bios());
  // A lone 0xE9 byte is an accented e in Latin-1 but is not valid UTF-8.
  std::string cue = write_tiny_disc(app, "caf\xE9");
  app.start_app({cue});
  // The pattern leaves the replaced character open; the exact title is compared below.
  std::string window = app.wait_window("caf.*\\.cue");
  ASSERT_FALSE(window.empty()) << app.stderr_text();
  // EF BF BD is U+FFFD, the replacement character, in UTF-8; it stands for the one bad byte.
  EXPECT_EQ(app.xdotool("getwindowname " + window), "caf\xEF\xBF\xBD.cue\n");
  EXPECT_EQ(app.quit_with_f12(), 0) << app.stderr_text();
  // The game's files keep the name's own bytes.
  EXPECT_TRUE(std::filesystem::exists(app.data_dir() + "/sram/caf\xE9.cue.srm"));
}

TEST(App, WithoutADisplayTheExitCodeIsOne) {
  XApp app;
  // Needs the binary but no X server, so it skips on a different condition from the other tests.
  if (!std::filesystem::exists(XApp::build_dir() + "/bin/torvane")) GTEST_SKIP() << "torvane is not built";
  // Both display variables are removed so that neither X11 nor Wayland can be reached. Leak
  // detection is off because a leak report would change the exit code under test.
  std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + app.dir() + " XDG_DATA_HOME=" + app.dir() +
                    "/data ASAN_OPTIONS=detect_leaks=0 " + XApp::build_dir() + "/bin/torvane --bios 2>/dev/null";
  // The result is a wait status and has to be unpacked. A crash also fails the check, since the
  // shell reports death by a signal as 128 plus its number.
  int status = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
