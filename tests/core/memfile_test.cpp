// Whole-file loading and safe saving: FIFOs and directories are refused without blocking, saves go
// only to a regular file or a new name, follow symbolic links, keep the replaced file's mode, and
// a failed save leaves the old file and says why.
#include "core/memfile.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class MemFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "torvane-memfile-XXXXXX";
    // mkdtemp replaces the X characters in place, which is why it gets the string's own writable
    // buffer; dir is set only once the directory exists.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failure there instead of throwing out of the
    // teardown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  // Passes the length of the text without its terminator, so slurp must give back exactly the same
  // string.
  bool save(const std::string &path, const std::string &text) {
    return memfile_write_atomic(path.c_str(), text.data(), text.size());
  }
  std::string dir;
};

TEST_F(MemFileTest, LoadsOnlyRegularFilesAndNeverBlocks) {
  const std::string fifo = dir + "/pipe.bin";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // A plain blocking open of a FIFO for reading waits for a writer. None exists here, so a loader
  // that opened it that way would hang the test.
  EXPECT_EQ(memfile_load(fifo.c_str()), nullptr) << "a FIFO with no writer is refused at once";
  EXPECT_EQ(memfile_load(dir.c_str()), nullptr);
  std::ofstream(dir + "/file.rom") << "abcdef";
  // The limit is inclusive: the file holds 6 bytes, so a limit of 6 loads it and the limit of 5
  // below refuses it.
  MemFile *f = memfile_load((dir + "/file.rom").c_str(), 6);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 6);
  EXPECT_STREQ(f->extension, "rom");
  // The caller owns a loaded file and releases it here, after the last use of its fields.
  memfile_free(f);
  EXPECT_EQ(memfile_load((dir + "/file.rom").c_str(), 5), nullptr) << "over the size limit";
}

TEST_F(MemFileTest, SavesReplaceRegularFilesKeepingTheirMode) {
  const std::string path = dir + "/state.sts";
  ASSERT_TRUE(save(path, "first"));
  // umask can only be read by setting it, so it is set to 0 and put back at once. With a mask of
  // 022 the new file must have mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "a new file";
  // 0640 differs from the 0644 that a common mask of 022 gives, so a save that merely created a
  // new file with default permissions would be noticed.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(save(path, "second"));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file keeps its mode";
  EXPECT_EQ(slurp(path), "second");
  // No temporary file is left beside it.
  size_t entries = 0;
  // is_regular_file adds 0 or 1 for each entry, so the total of 1 is state.sts alone.
  for (const auto &e : fs::directory_iterator(dir)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1u);
}

TEST_F(MemFileTest, SymbolicLinksAreFollowedToTheirTarget) {
  fs::create_directories(dir + "/real");
  const std::string target = dir + "/real/game.srm";
  ASSERT_TRUE(save(target, "old"));
  // A relative link target is resolved from the directory holding the link, not from the working
  // directory. The save below takes two hops: link2.srm to link.srm by absolute path, then to
  // real/game.srm.
  ASSERT_EQ(symlink("real/game.srm", (dir + "/link.srm").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/link.srm").c_str(), (dir + "/link2.srm").c_str()), 0);
  ASSERT_TRUE(save(dir + "/link2.srm", "new"));
  // Renaming a new file over the name as given would turn the link into a regular file and leave
  // the target with its old text.
  EXPECT_TRUE(fs::is_symlink(dir + "/link.srm"));
  EXPECT_TRUE(fs::is_symlink(dir + "/link2.srm"));
  EXPECT_EQ(slurp(target), "new");
  // A link to a name that does not exist yet creates that file.
  ASSERT_EQ(symlink("real/fresh.srm", (dir + "/dangling.srm").c_str()), 0);
  ASSERT_TRUE(save(dir + "/dangling.srm", "made"));
  EXPECT_EQ(slurp(dir + "/real/fresh.srm"), "made");
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling.srm"));
  // A loop fails.
  ASSERT_EQ(symlink("loop-b", (dir + "/loop-a").c_str()), 0);
  // Each link names the other, so following them never reaches a file and the save has to give up.
  ASSERT_EQ(symlink("loop-a", (dir + "/loop-b").c_str()), 0);
  EXPECT_FALSE(save(dir + "/loop-a", "x"));
  EXPECT_NE(std::string(memfile_last_error()).find("too many levels"), std::string::npos);
}

TEST_F(MemFileTest, OtherFileKindsAreNeverReplaced) {
  const std::string fifo = dir + "/out.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directories(dir + "/folder");
  const std::string sock = dir + "/s";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  // bind creates the socket's file. Where the socket cannot be made or bound, the socket checks
  // are skipped and the FIFO and directory checks still run.
  const bool have_socket = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
  for (const std::string &p : {fifo, dir + "/folder"}) {
    EXPECT_FALSE(save(p, "x")) << p;
    EXPECT_NE(std::string(memfile_last_error()).find("not a regular file"), std::string::npos) << p;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(dir + "/folder"));
  if (have_socket) {
    EXPECT_FALSE(save(sock, "x"));
    EXPECT_TRUE(fs::is_socket(sock));
  }
  if (fd >= 0) close(fd);
  // A link to a FIFO is refused too.
  ASSERT_EQ(symlink(fifo.c_str(), (dir + "/to-pipe").c_str()), 0);
  // The kind of file is judged at the end of the link, so a link does not get around the refusal
  // of FIFOs.
  EXPECT_FALSE(save(dir + "/to-pipe", "x"));
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(MemFileTest, AFailedSaveKeepsTheOldFileAndSaysWhy) {
  const std::string path = dir + "/keep.sts";
  ASSERT_TRUE(save(path, "precious"));
  // The parent directory is missing, so the save has nowhere to create the file, and the message
  // must carry the system's text for that error.
  EXPECT_FALSE(save(dir + "/no-such-dir/x.sts", "x"));
  EXPECT_NE(std::string(memfile_last_error()).find("No such file or directory"), std::string::npos)
      << memfile_last_error();
  EXPECT_EQ(slurp(path), "precious");
  // An empty path names no file and is refused even though there is data to write.
  EXPECT_FALSE(memfile_write_atomic("", "x", 1));
}

}  // namespace
