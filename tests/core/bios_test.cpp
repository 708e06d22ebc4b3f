// BIOS search, size gate, choice by mode, identification and every byte of the in-memory patches.
#include "core/bios.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/md5.h"
#include "core/memfile.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The English-menu block as the console's message table lays it out, 499 bytes from 0x9438.
const char ENGLISH_MENUS_HEX[] =
    "18 14 4D 75 73 69 63 20 20 43 44 20 20 4C 6F 61 64 65 64 20 20 20 20 20 00 18 20 20 50 43 2D 46 58 20 20 43 44 2D 52 4F 4D 20 20 4C 6F 61 64 65 64 20 20 20 20 00 1C 50 68 6F 74 6F 20 20 43 44 20 20 4C 6F 61 64 65 64 20 20 20 20 20 20 20 00 20 20 50 43 20 20 45 6E 67 69 6E 65 20 20 43 44 2D 52 4F 4D 20 20 4C 6F 61 64 65 64 00 07 18 20 20 4E 6F 74 20 20 61 20 20 50 43 2D 46 58 20 20 43 44 2D 52 4F 4D 20 20 20 00 18 50 6C 65 61 73 65 20 20 49 6E 73 65 72 74 20 20 44 69 73 63 20 20 31 20 20 20 20 20 20 20 00 18 20 50 6C 65 61 73 65 20 20 49 6E 73 65 72 74 20 20 44 69 73 63 20 20 20 20 20 20 20 00 10 13 50 6C 65 61 73 65 20 20 43 6C 6F 73 65 20 20 4C 69 64 20 20 20 20 00 1C 1C 4C 6F 61 64 69 6E 67 20 2E 2E 2E 20 20 20 20 20 00 0E 43 68 65 63 6B 69 6E 67 20 20 44 69 73 63 20 20 46 6F 72 6D 61 74 20 20 20 20 20 20 00 18 20 20 4E 6F 74 20 20 61 20 20 50 43 2D 46 58 20 20 43 44 2D 52 4F 4D 20 20 20 20 00 10 13 55 6E 61 62 6C 65 20 20 54 6F 20 20 4C 6F 61 64 20 20 44 69 73 63 00 18 18 20 20 50 6C 65 61 73 65 20 20 53 65 6C 65 63 74 00 18 18 43 44 2F 43 44 2D 47 20 20 50 6C 61 79 65 72 20 20 20 20 20 20 20 20 20 20 00 1C 10 50 68 6F 74 6F 20 20 43 44 20 20 50 6C 61 79 65 72 20 20 20 20 20 20 00 18 18 4C 6F 61 64 20 20 50 43 2D 46 58 20 20 44 69 73 63 20 20 20 20 20 20 20 20 20 00 18 10 46 69 6C 65 20 20 4D 61 69 6E 74 65 6E 61 6E 63 65 20 20 20 20 20 20 00 18 18 10 43 68 61 6E 67 65 20 20 44 69 73 63 00 10 10 50 6C 65 61 73 65 20 20 43 68 61 6E 67 65 20 20 44 69 73 63 20 20 20 20 20";

// Reads two digits at a time and skips spaces, so "18 14" gives {0x18, 0x14}. Digits must come in
// whole pairs: p moves on by two without checking, and a lone last digit would carry it past the
// terminator.
Bytes parse_hex(const char *text) {
  Bytes out;
  for (const char *p = text; *p;) {
    if (*p == ' ') {
      p++;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// A 1 MB image whose code is told apart by its first byte and a fill pattern.
Bytes image(uint8_t code, size_t size = BIOS_IMAGE_SIZE) {
  // 13 is odd, so neighbouring bytes differ and the pattern repeats every 256 bytes; image(5)
  // begins 5, 18, 31. Two images with different codes differ at every offset, which gives each its
  // own digest.
  Bytes b(size);
  for (size_t i = 0; i < size; i++) b[i] = static_cast<uint8_t>(i * 13 + code);
  if (size) b[0] = code;
  return b;
}

std::string md5_hex(const Bytes &b) {
  // Room for 32 hex digits and the terminator. bios_identify is given no size, so b must be a
  // whole BIOS image.
  char hex[33];
  bios_identify(b.data(), hex);
  return hex;
}

class BiosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/bios_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // Tests point entries of this global table at their own local strings. Putting the saved
    // pointers back in TearDown keeps later tests from reading strings that no longer exist.
    std::memcpy(saved_md5, bios_known_md5, sizeof saved_md5);
    bios_clear_record();
  }
  void TearDown() override {
    fs::remove_all(dir);
    std::memcpy(bios_known_md5, saved_md5, sizeof saved_md5);
    bios_clear_record();
  }
  std::string put(const std::string &name, const Bytes &b) {
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
    return path;
  }
  // The code byte of the chosen image, or -1 when none was chosen.
  int code_of(MemFile *f) {
    // Takes over the file and frees it, so the byte is read first and callers must not use f
    // again.
    if (!f) return -1;
    int code = f->data[0];
    memfile_free(f);
    return code;
  }
  std::string dir;
  const char *saved_md5[4];
};

TEST_F(BiosTest, OneMegabyteOfZerosIsNotRecognised) {
  Bytes zeros(BIOS_IMAGE_SIZE, 0);
  char hex[33];
  // The digest is written even when the image is not recognised.
  EXPECT_EQ(bios_identify(zeros.data(), hex), BIOS_UNKNOWN);
  EXPECT_STREQ(hex, "b6d81b360a5672d80c27430f39153e2c");
}

TEST_F(BiosTest, TheThreeKnownDigestsIdentifyWithoutRegardToCase) {
  struct Case {
    const char *hex;
    BiosType type;
  };
  // The cases mix upper and lower case, and the fourth differs from the third in its last digit
  // alone, so a comparison that stops early would fail.
  const Case cases[] = {{"08e36edbea28a017f79f8d4f7ff9b6d7", BIOS_PCFX_1},
                        {"E2FB7C7220E3A7838C2DD7E401A7F3D8", BIOS_PCFX_2},
                        {"5885bc9a64BF80d4530b9b9b978ff587", BIOS_PCFXGA},
                        {"5885bc9a64bf80d4530b9b9b978ff588", BIOS_UNKNOWN},
                        {"", BIOS_UNKNOWN}};
  for (const Case &c : cases) EXPECT_EQ(bios_type_of_md5(c.hex), c.type) << c.hex;
}

TEST_F(BiosTest, SearchSkipsWronglySizedFilesAndTakesTheNextName) {
  // The first four names are each unusable in another way: one byte short, one byte long, empty,
  // and a directory. The fifth, PCFX.ROM, must win over PCFXBIOS.BIN behind it. This needs a file
  // system that tells upper from lower case.
  put("pcfx.rom", image(1, BIOS_IMAGE_SIZE - 1));
  put("pcfxbios.bin", image(2, BIOS_IMAGE_SIZE + 1));
  put("pcfxv101.bin", Bytes{});
  fs::create_directory(dir + "/pcfx_bios.bin");  // not a regular file
  std::string wanted = put("PCFX.ROM", image(5));
  put("PCFXBIOS.BIN", image(6));
  EXPECT_EQ(code_of(bios_find_pcfx(dir.c_str())), 5);
  EXPECT_EQ(bios_last_path, wanted);
  EXPECT_EQ(bios_type, BIOS_UNKNOWN);
  EXPECT_EQ(std::string(bios_last_md5), md5_hex(image(5)));
}

TEST_F(BiosTest, EachNameListIsTriedInItsOrder) {
  const char *pcfx[] = {"pcfx.rom", "pcfxbios.bin", "pcfxv101.bin", "pcfx_bios.bin",
                        "PCFX.ROM", "PCFXBIOS.BIN", "PCFXV101.BIN"};
  const char *pcfxga[] = {"pcfxga.rom", "pcfxga.bin", "PCFXGA.ROM", "PCFXGA.BIN"};
  // Files are added from the last name to the first and stay in place, so each new one must win
  // over those already there. One pass thus proves the whole order.
  for (int i = 6; i >= 0; i--) {
    put(pcfx[i], image(static_cast<uint8_t>(10 + i)));
    EXPECT_EQ(code_of(bios_find_pcfx(dir.c_str())), 10 + i) << pcfx[i];
  }
  for (int i = 3; i >= 0; i--) {
    put(pcfxga[i], image(static_cast<uint8_t>(20 + i)));
    EXPECT_EQ(code_of(bios_find_pcfxga(dir.c_str())), 20 + i) << pcfxga[i];
  }
}

TEST_F(BiosTest, ChoiceFollowsTheMode) {
  put("pcfx.rom", image(1));
  put("pcfxga.rom", image(3));
  struct Case {
    const char *name;
    uint32_t mode;
    bool prefer_pcfxga;
    int code;
  };
  const Case cases[] = {{"PC-FX", BIOS_MODE_PCFX, false, 1},
                        {"PC-FX ignores the preference", BIOS_MODE_PCFX, true, 1},
                        {"PC-FXGA", BIOS_MODE_PCFXGA, false, 3},
                        {"Auto", BIOS_MODE_AUTO, false, 1},
                        {"Auto preferring the PC-FXGA", BIOS_MODE_AUTO, true, 3}};
  for (const Case &c : cases)
    EXPECT_EQ(code_of(bios_choose(dir.c_str(), c.mode, c.prefer_pcfxga)), c.code) << c.name;

  fs::remove(dir + "/pcfxga.rom");
  // A fixed mode gives nothing when its own kind of image is absent; the Auto checks fall back to
  // the other kind, whatever the preference.
  EXPECT_EQ(code_of(bios_choose(dir.c_str(), BIOS_MODE_PCFXGA, false)), -1);
  EXPECT_EQ(code_of(bios_choose(dir.c_str(), BIOS_MODE_AUTO, true)), 1) << "falls back";
  fs::remove(dir + "/pcfx.rom");
  put("pcfxga.bin", image(4));
  EXPECT_EQ(code_of(bios_choose(dir.c_str(), BIOS_MODE_PCFX, false)), -1);
  EXPECT_EQ(code_of(bios_choose(dir.c_str(), BIOS_MODE_AUTO, false)), 4) << "falls back";
}

TEST_F(BiosTest, AFileAtTheLocationMustSuitTheMode) {
  Bytes ga = image(3);
  Bytes fx = image(1);
  std::string ga_hex = md5_hex(ga);
  std::string fx_hex = md5_hex(fx);
  // The made-up images become known ones by putting their digests in the table. The table holds
  // bare pointers, so ga_hex and fx_hex must stay alive and unchanged while images are being
  // identified.
  bios_known_md5[BIOS_PCFXGA] = ga_hex.c_str();
  bios_known_md5[BIOS_PCFX_2] = fx_hex.c_str();
  std::string ga_path = put("some_ga_image", ga);
  std::string fx_path = put("some_fx_image", fx);
  std::string other_path = put("unknown_image", image(9));
  put("pcfx.rom", image(7));  // never searched when the location is a file

  // A recognised image of the wrong kind is refused, and the refusal leaves the type, path and
  // digest records empty.
  EXPECT_EQ(code_of(bios_choose(ga_path.c_str(), BIOS_MODE_PCFX, false)), -1);
  EXPECT_EQ(bios_type, BIOS_UNKNOWN);
  EXPECT_TRUE(bios_last_path.empty());
  EXPECT_STREQ(bios_last_md5, "");

  EXPECT_EQ(code_of(bios_choose(fx_path.c_str(), BIOS_MODE_PCFXGA, false)), -1);
  EXPECT_EQ(code_of(bios_choose(ga_path.c_str(), BIOS_MODE_PCFXGA, false)), 3);
  EXPECT_EQ(bios_type, BIOS_PCFXGA);
  // The preference for the PC-FXGA does not matter when the location names a file: Auto takes what
  // is there.
  EXPECT_EQ(code_of(bios_choose(fx_path.c_str(), BIOS_MODE_AUTO, true)), 1);
  EXPECT_EQ(bios_type, BIOS_PCFX_2);
  // An unrecognised image cannot be shown to be the wrong kind, so both fixed modes accept it.
  EXPECT_EQ(code_of(bios_choose(other_path.c_str(), BIOS_MODE_PCFX, false)), 9);
  EXPECT_EQ(code_of(bios_choose(other_path.c_str(), BIOS_MODE_PCFXGA, false)), 9);
  EXPECT_EQ(bios_last_path, other_path);
}

TEST_F(BiosTest, TheRecordedDigestIsLowerCaseWhateverTheTableSays) {
  Bytes fx = image(1);
  std::string upper = md5_hex(fx);
  // Only the table entry is upper case. The load must still match it, yet record the digest as
  // computed instead of copying the table's spelling.
  for (char &ch : upper) ch = static_cast<char>(std::toupper(ch));
  bios_known_md5[BIOS_PCFX_1] = upper.c_str();
  BiosType type = BIOS_UNKNOWN;
  EXPECT_EQ(code_of(bios_load_path(put("x", fx).c_str(), &type)), 1);
  EXPECT_EQ(type, BIOS_PCFX_1);
  EXPECT_EQ(std::string(bios_last_md5), md5_hex(fx));
}

TEST_F(BiosTest, AHugeFileIsRefusedBeforeAnythingIsAllocated) {
  // A sparse 64 GB file: reading it whole would exhaust memory.
  std::string huge = put("pcfx.rom", {});
  // truncate extends the file to 2^36 bytes without writing data, so the test needs little disk
  // space. The search must go on to the next name, and a direct load must refuse the file too.
  ASSERT_EQ(truncate(huge.c_str(), int64_t(1) << 36), 0);
  put("pcfxbios.bin", image(8));
  EXPECT_EQ(code_of(bios_find_pcfx(dir.c_str())), 8);
  EXPECT_EQ(code_of(bios_load_path(huge.c_str(), nullptr)), -1);
}

TEST_F(BiosTest, SearchPathsTooLongToFormatAreRefusedNotCut) {
  std::string deep = dir;
  // Each level adds 201 characters, because a single name of 2,100 would exceed the 255 bytes that
  // common file systems allow. The file created below is valid and readable, so the failed search
  // comes from the path's length.
  while (deep.size() < 2100) {
    deep += "/" + std::string(200, 'e');
    ASSERT_TRUE(fs::create_directory(deep));
  }
  const std::string path = deep + "/pcfx.rom";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(image(3).data()), BIOS_IMAGE_SIZE);
  EXPECT_EQ(code_of(bios_find_pcfx(deep.c_str())), -1);
  EXPECT_EQ(code_of(bios_load_path(path.c_str(), nullptr)), 3) << "an explicit path has no limit";
  EXPECT_EQ(bios_last_path, path);
}

TEST_F(BiosTest, LongPathsAreRecordedWhole) {
  std::string deep = dir;
  // Longer than 700 characters but well below the 2,100 refused above, so the search must succeed
  // and bios_last_path must hold every character.
  while (deep.size() < 700) {
    deep += "/" + std::string(100, 'd');
    fs::create_directory(deep);
  }
  std::string path = deep + "/pcfx.rom";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(image(2).data()), BIOS_IMAGE_SIZE);
  EXPECT_EQ(code_of(bios_find_pcfx(deep.c_str())), 2);
  EXPECT_EQ(bios_last_path, path);
}

// Expected bytes of each patch, at offsets into the 1 MB image.
struct PatchBytes {
  uint32_t offset;
  Bytes bytes;
};

// The bits combine freely: 5 gives the three entries of bit 1 and the one of bit 4. Offsets and
// bytes are written out here, not taken from the BIOS code, so a mistake in its own tables shows
// up.
std::vector<PatchBytes> expected_patches(uint32_t bits) {
  std::vector<PatchBytes> p;
  if (bits & 1) {
    p.push_back({0x3C98, {0x00, 0xAC, 0x0E, 0x02}});
    p.push_back({0x3EDA, {0xE3, 0x40, 0xE3, 0x40}});
    p.push_back({0x3F26, {0x02}});
  }
  // 499 bytes from 0x9438 fill the image up to and including 0x962A.
  if (bits & 2) p.push_back({0x9438, parse_hex(ENGLISH_MENUS_HEX)});
  if (bits & 4) p.push_back({0x4171, {0x00}});
  return p;
}

TEST_F(BiosTest, EveryPatchByteOnThePcfxImages) {
  ASSERT_EQ(parse_hex(ENGLISH_MENUS_HEX).size(), 499u);
  const Bytes original = image(0xA5);
  for (BiosType type : {BIOS_PCFX_1, BIOS_PCFX_2}) {
    for (uint32_t bits = 0; bits < 8; bits++) {
      // The expected image starts as a full copy and is compared over its whole length, so a stray
      // write outside the patches fails as surely as a missing one.
      Bytes want = original;
      for (const PatchBytes &p : expected_patches(bits))
        std::memcpy(want.data() + p.offset, p.bytes.data(), p.bytes.size());
      Bytes got = original;
      bios_patch_image(got.data(), type, bits);
      size_t differing = 0;
      // differing++ is reached just for bytes that differ, so it counts them all while the first
      // four are reported. A misplaced block would otherwise print hundreds of failures.
      for (size_t i = 0; i < got.size(); i++)
        if (got[i] != want[i] && differing++ < 4)
          ADD_FAILURE() << "type " << type << " bits " << bits << " byte 0x" << std::hex << i;
      EXPECT_EQ(differing, 0u) << "type " << type << " bits " << bits;
    }
  }
  EXPECT_EQ(original[0x962A + 1], image(0xA5)[0x962B]);
}

TEST_F(BiosTest, UnknownAndPcfxgaImagesAreNeverPatched) {
  const Bytes original = image(0x5A);
  for (BiosType type : {BIOS_UNKNOWN, BIOS_PCFXGA}) {
    Bytes got = original;
    // 7 asks for all three patches at once, and the type alone must prevent them.
    bios_patch_image(got.data(), type, 7);
    EXPECT_TRUE(got == original) << "type " << type;
  }
}

TEST_F(BiosTest, MemFileRecordsSizeAndExtension) {
  struct Case {
    const char *name;
    const char *extension;
  };
  // The extension is what follows the last dot, with its case kept.
  const Case cases[] = {{"game.HuEXE", "HuEXE"}, {"noext", ""}, {"a.b.cue", "cue"}};
  for (const Case &c : cases) {
    MemFile *f = memfile_load(put(c.name, {1, 2, 3}).c_str());
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(f->size, 3) << c.name;
    EXPECT_STREQ(f->extension, c.extension) << c.name;
    EXPECT_EQ(f->data[2], 3) << c.name;
    EXPECT_TRUE(memfile_free(f));
  }
  // An empty file is a successful load of size 0, unlike a missing file or a directory, which give
  // null.
  MemFile *empty = memfile_load(put("empty.bin", {}).c_str());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size, 0);
  memfile_free(empty);
  EXPECT_EQ(memfile_load((dir + "/missing").c_str()), nullptr);
  EXPECT_EQ(memfile_load(dir.c_str()), nullptr) << "a directory is not a file";
  // The last argument is a size limit: 10 bytes against 9 is refused.
  EXPECT_EQ(memfile_load(put("big", Bytes(10)).c_str(), 9), nullptr);
  EXPECT_FALSE(memfile_free(nullptr));
}

TEST_F(BiosTest, AtomicWriteReplacesTheFileAndKeepsItOnFailure) {
  std::string path = put("data.bin", {1, 2, 3});
  uint8_t fresh[5] = {9, 8, 7, 6, 5};
  ASSERT_TRUE(memfile_write_atomic(path.c_str(), fresh, 5));
  MemFile *f = memfile_load(path.c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->size, 5);
  EXPECT_EQ(f->data[4], 5);
  memfile_free(f);
  EXPECT_FALSE(memfile_write_atomic((dir + "/no_such_dir/x").c_str(), fresh, 5));
  // A write that cannot be renamed over its target (a directory) fails and leaves no temporary.
  fs::create_directory(dir + "/target");
  fs::create_directory(dir + "/target/inside");
  EXPECT_FALSE(memfile_write_atomic((dir + "/target").c_str(), fresh, 5));
  size_t entries = 0;
  // The listing does not go into subdirectories, so "inside" is not counted, and a temporary file
  // left beside the target would make three.
  for (auto &e : fs::directory_iterator(dir)) entries += e.path().filename() != "" ? 1 : 0;
  EXPECT_EQ(entries, 2u) << "data.bin and target only";
}

}  // namespace
