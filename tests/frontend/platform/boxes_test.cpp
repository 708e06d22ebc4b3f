// Message boxes and the file chooser under a real X server, answered with xdotool.
#include "frontend/platform/platform_message_box.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "frontend/platform/platform_file_chooser.h"
#include "frontend/platform/platform_window.h"
#include "tests/frontend/platform/x_session.h"
#include "tests/frontend/scratch_dir.h"

namespace {

// Opens real message boxes and file choosers and answers them from outside. Because each dialog
// blocks the calling test until it closes, a helper process running xdotool must be started first;
// it waits for the window title and sends the keys. The test then checks what the dialog returned
// or wrote to stderr, and the helper's exit code shows whether it found its window. File filter
// matching needs no display and is tested without the fixture.
class BoxesTest : public XSessionTest {
 protected:
  void SetUp() override {
    XSessionTest::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the window
    // would be created with no X session behind it.
    if (IsSkipped()) return;
    ASSERT_TRUE(platform_window_create("Torvane", 320, 240, nullptr, 0, PlatformWindowEvents{}));
    platform_window_show();
    // Keeps handling window events while waiting, since the window becomes active only through
    // them.
    x_session::pump_until([] { return platform_window_is_active(); });
  }
  void TearDown() override {
    platform_window_destroy();
    XSessionTest::TearDown();
  }
  // Waits in the background for a window with this exact title, focuses it, then runs the
  // further xdotool commands in turn (one invocation each: "type" takes every argument after it).
  static pid_t answer(const std::string &title, const std::vector<std::string> &commands) {
    // The search waits until the window appears. The ^ and $ stop one title from matching a longer
    // one that contains it.
    std::string script = "xdotool search --sync --name '^" + title + "$' windowfocus --sync sleep 0.2";
    // Joined with && so that a failed step ends the script with an error, which the test sees in
    // the exit code.
    for (const std::string &c : commands) script += " && xdotool " + c;
    return x_session::spawn({"sh", "-c", script});
  }
  // Types a path into the chooser's location field and presses Return, again while the chooser
  // stays open (a busy machine can lose the first characters to the field's opening).
  static pid_t choose(const std::string &title, const std::string &path) {
    std::string window = "'^" + title + "$'";
    // Ctrl+L opens the location field and Ctrl+A selects what is there, so a retry replaces a
    // half-typed path instead of adding to it. A chooser that can no longer be found has accepted
    // the path and ends the script with 0; five failed attempts end it with 1.
    std::string script = "xdotool search --sync --name " + window + " windowfocus --sync sleep 0.3; "
                         "for attempt in 1 2 3 4 5; do "
                         "xdotool key ctrl+l; sleep 0.3; xdotool key ctrl+a; "
                         "xdotool type --delay 20 '" + path + "'; sleep 0.5; xdotool key Return; sleep 1; "
                         "xdotool search --name " + window + " >/dev/null || exit 0; "
                         "xdotool search --name " + window + " windowfocus --sync; done; exit 1";
    return x_session::spawn({"sh", "-c", script});
  }
};

TEST_F(BoxesTest, MessageBoxIsModalUntilOkAndWritesItsLineToStderr) {
  // Format directives and markup are plain text here.
  const char *text = "No game is running. 100% <b>sure</b> %s%n";
  pid_t helper = answer("Torvane - Save states", {"key Return"});
  // Without a running helper nothing would close the box, and the test would block in the next
  // call, so it stops here.
  ASSERT_GT(helper, 0);
  testing::internal::CaptureStderr();
  platform_message_box("Torvane - Save states", text, PLATFORM_BOX_INFORMATION);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(x_session::wait_pumping(helper), 0) << "the box never appeared";
  EXPECT_NE(err.find(std::string("Torvane - Save states: ") + text + "\n"), std::string::npos) << err;
}

TEST_F(BoxesTest, ErrorBoxWithoutAWindowStillShows) {
  // Leaves the box without a parent window. TearDown destroys the window again afterwards, so a
  // second destroy has to be harmless.
  platform_window_destroy();
  pid_t helper = answer("Torvane - Load failed", {"key Return"});
  testing::internal::CaptureStderr();
  platform_message_box("Torvane - Load failed", "The media could not be loaded.", PLATFORM_BOX_ERROR);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
  EXPECT_EQ(err, "Torvane - Load failed: The media could not be loaded.\n");
}

TEST(FileFilterTest, PatternsMatchWithoutRegardToCase) {
  const char *images = "*.cue;*.ccd;*.toc;*.chd;*.m3u;*.bin;*.iso;*.img;*.ex;*.exe";
  struct Case {
    const char *name;
    const char *patterns;
    bool matches;
  };
  // Patterns are separated by semicolons and empty ones are skipped, so an empty list matches
  // nothing. The pattern *.* also matches README, which has no dot.
  const Case cases[] = {
      {"Game.cue", images, true},     {"GAME.CUE", images, true},    {"disc1.Chd", images, true},
      {"prog.EX", images, true},      {"prog.exe", images, true},    {"notes.txt", images, false},
      {"game.cue.bak", images, false}, {"cue", images, false},       {"README", "*.*", true},
      {".hidden.iso", images, true},  {"a.bin", "", false},           {"a.bin", ";;*.BIN;", true},
  };
  for (const Case &c : cases) EXPECT_EQ(platform_file_filter_matches(c.patterns, c.name), c.matches) << c.name;
}

TEST_F(BoxesTest, FileChooserReturnsTheTypedPathAndNothingOnCancel) {
  ScratchDir scratch;
  std::string game = scratch.sub("Game.CUE");
  // The file has to exist before the chooser opens, so that the typed path names something it can
  // return.
  std::ofstream(game) << "FILE \"Game.bin\" BINARY\n";
  const PlatformFileFilter filters[] = {
      {"PC-FX / PC-FXGA images", "*.cue;*.ccd;*.toc;*.chd;*.m3u;*.bin;*.iso;*.img;*.ex;*.exe"},
      {"All files", "*.*"},
  };
  const char *title = "Load PC-FX / PC-FXGA image";
  pid_t helper = choose(title, game);
  EXPECT_EQ(platform_choose_file(title, filters, 2), game);
  EXPECT_EQ(x_session::wait_pumping(helper), 0);

  // Escape cancels the chooser, which is reported as an empty path.
  helper = answer(title, {"key Escape"});
  EXPECT_EQ(platform_choose_file(title, filters, 2), "");
  EXPECT_EQ(x_session::wait_pumping(helper), 0);
}

}  // namespace
