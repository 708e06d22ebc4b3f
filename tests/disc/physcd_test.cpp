// The physical CD-ROM drive backend through its host-call seam: a fake drive answers SG_IO
// requests from a cue/bin image opened through the disc layer, so the real request packing, TOC
// parsing and sector reads run. Checked: the request fields, the same TOC and 2,448-byte reads
// as the image, the full-TOC fallback, CHECK CONDITION sense in both formats, short transfers,
// lengths beyond the bytes received, and the device naming rules.
#include "disc/physcd.h"

#include <gtest/gtest.h>

#include <scsi/sg.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "disc/cd_tracks.h"
#include "disc/cdif.h"
#include "tests/disc/disc_fixtures.h"

namespace {

using namespace disc_fixtures;

// The first four values shape the bytes that full_toc and formatted_toc build; CheckCondition and
// IoctlFails are answered in fake_sg_io before a TOC is built. BadLength differs by form: the full
// TOC's length drops by one, the formatted TOC's becomes 4095.
enum class TocAnswer { Good, NoLeadOut, BadLength, LongerThanReceived, CheckCondition, IoctlFails };
// Short and TransportError both leave the SCSI status at zero, so the backend has to look at the
// residual count and the host status too. The two sense answers share status 0x02 and differ in
// layout.
enum class ReadAnswer { Good, Short, FixedSense, DescriptorSense, TransportError };

// A drive behind /dev/srN paths, answering from an image.
struct FakeDrive {
  CdDisc *image = nullptr;
  std::map<std::string, int> devices;  // path -> peripheral type; missing paths fail with ENOENT
  TocAnswer full = TocAnswer::Good, formatted = TocAnswer::Good;
  ReadAnswer read = ReadAnswer::Good;
  // Failed attempts are logged too, so a test can follow the probing order.
  std::vector<std::string> opened;
  std::vector<uint8_t> opcodes;
  int open_fds = 0;
  // Copied before the reply fields are filled in, so it shows the request as sent. Its pointers
  // belong to the caller and may be stale later, which is why the command bytes are kept apart in
  // last_cdb.
  sg_io_hdr last{};
  uint8_t last_cdb[16] = {};
  std::string fd_path[64];
};

// Global because the host ops are plain functions without a context argument; SetUp resets it for
// each test.
FakeDrive fake;

int fake_open(const char *path) {
  fake.opened.push_back(path);
  auto it = fake.devices.find(path);
  if (it == fake.devices.end()) {
    errno = ENOENT;
    return -1;
  }
  // The path is already in the log here, so the first open gives 11 and the third 13. The fd_path
  // slot lets a later INQUIRY find its device again; slots repeat after 64 logged opens.
  int fd = 10 + int(fake.opened.size());
  fake.fd_path[fd % 64] = path;
  fake.open_fds++;
  return fd;
}

void fake_close(int) { fake.open_fds--; }

// Writes binary values, not BCD, with the 150-frame offset added: LBA 0 becomes 0, 2, 0 and LBA
// 5000 becomes 5150, which is 1, 8, 50.
void put_msf(uint8_t *p, int32_t lba) {
  const int32_t aba = lba + 150;
  p[0] = uint8_t(aba / 4500);
  p[1] = uint8_t(aba / 75 % 60);
  p[2] = uint8_t(aba % 75);
}

// The request's sense buffer must hold at least 18 bytes. Key, ASC and ASCQ sit in bytes 2, 12 and
// 13 of the fixed format (0x70) but in bytes 1, 2 and 3 of the descriptor format (0x72).
void answer_sense(sg_io_hdr *r, bool descriptor, uint8_t key, uint8_t asc, uint8_t ascq) {
  uint8_t *s = static_cast<uint8_t *>(r->sbp);
  std::memset(s, 0, r->mx_sb_len);
  if (descriptor) {
    s[0] = 0x72, s[1] = key, s[2] = asc, s[3] = ascq;
    r->sb_len_wr = 8;
  } else {
    s[0] = 0x70, s[2] = key, s[7] = 10, s[12] = asc, s[13] = ascq;
    r->sb_len_wr = 18;
  }
  r->status = 0x02;  // CHECK CONDITION
  r->masked_status = 0x01;
  // The read test expects "SCSI command failed" for this answer, so a driver status that merely
  // announces sense data must not be reported as a transport failure.
  r->driver_status = 0x08;  // sense data present
  r->info = SG_INFO_CHECK;
}

// Length field, then descriptors; `answer` spoils it as asked.
std::vector<uint8_t> full_toc(const CdToc &toc, TocAnswer answer) {
  std::vector<uint8_t> out(4, 0);
  // First and last session number, both 1 for a single-session disc.
  out[2] = 1, out[3] = 1;
  auto descriptor = [&](uint8_t point, uint8_t control, const uint8_t p[3]) {
    uint8_t d[11] = {1, uint8_t(0x10 | control), 0, point, 0, 0, 0, 0, p[0], p[1], p[2]};
    out.insert(out.end(), d, d + 11);
  };
  uint8_t p[3] = {toc.first_track, toc.disc_type, 0};
  descriptor(0xA0, toc.tracks[toc.first_track].control, p);
  // The second byte of p still holds the disc type from the A0 descriptor and has to be cleared
  // for A1.
  p[0] = toc.last_track, p[1] = 0;
  descriptor(0xA1, toc.tracks[toc.last_track].control, p);
  if (answer != TocAnswer::NoLeadOut) {
    put_msf(p, toc.tracks[100].lba);
    descriptor(0xA2, toc.tracks[100].control, p);
  }
  for (int t = toc.first_track; t <= toc.last_track; t++) {
    put_msf(p, toc.tracks[t].lba);
    descriptor(uint8_t(t), toc.tracks[t].control, p);
  }
  // A descriptor of another ADR is passed over.
  uint8_t q[11] = {1, 0x54, 0, 0xB0, 0, 0, 0, 0, 9, 9, 9};
  out.insert(out.end(), q, q + 11);
  // The length leaves out its own two bytes: two tracks give 4 + 6 * 11 = 70 bytes and a length of
  // 68. BadLength makes that 67, no whole number of descriptors. LongerThanReceived makes it 79,
  // which still divides evenly, so just a comparison with the bytes received can catch it.
  uint32_t length = uint32_t(out.size() - 2);
  if (answer == TocAnswer::BadLength) length -= 1;
  if (answer == TocAnswer::LongerThanReceived) length += 11;
  out[0] = uint8_t(length >> 8), out[1] = uint8_t(length);
  return out;
}

// Uses 8-byte descriptors with a big-endian LBA in place of MSF, and 0xAA for the lead-out. This
// form has no place for the disc type, so a drive opened through the fallback reports type 0.
std::vector<uint8_t> formatted_toc(const CdToc &toc, TocAnswer answer) {
  std::vector<uint8_t> out = {0, 0, toc.first_track, toc.last_track};
  auto descriptor = [&](uint8_t number, uint8_t control, int32_t lba) {
    const uint32_t a = uint32_t(lba);
    uint8_t d[8] = {0, uint8_t(0x10 | control), number, 0, uint8_t(a >> 24), uint8_t(a >> 16),
                    uint8_t(a >> 8), uint8_t(a)};
    out.insert(out.end(), d, d + 8);
  };
  for (int t = toc.first_track; t <= toc.last_track; t++)
    descriptor(uint8_t(t), toc.tracks[t].control, toc.tracks[t].lba);
  if (answer != TocAnswer::NoLeadOut) descriptor(0xAA, toc.tracks[100].control, toc.tracks[100].lba);
  uint32_t length = uint32_t(out.size() - 2);
  if (answer == TocAnswer::LongerThanReceived) length += 8;
  // Even 99 tracks and a lead-out need no more than 4 + 100 * 8 = 804 bytes, so 4095 is out of
  // range for any disc.
  if (answer == TocAnswer::BadLength) length = 4095;
  out[0] = uint8_t(length >> 8), out[1] = uint8_t(length);
  return out;
}

// Copies an answer into the request's buffer and sets the residual count.
void deliver(sg_io_hdr *r, const std::vector<uint8_t> &bytes) {
  // Cuts the answer to the space the caller offered and reports the rest as the residual: 2352
  // bytes for a 2448-byte request leave 96.
  const uint32_t n = std::min<uint32_t>(uint32_t(bytes.size()), r->dxfer_len);
  std::memcpy(r->dxferp, bytes.data(), n);
  r->resid = int(r->dxfer_len - n);
}

int fake_sg_io(int fd, sg_io_hdr *r) {
  fake.last = *r;
  std::memcpy(fake.last_cdb, r->cmdp, r->cmd_len);
  const uint8_t op = r->cmdp[0];
  fake.opcodes.push_back(op);
  // Starts from a full success, so each branch below sets just what goes wrong and nothing the
  // caller left in these fields leaks through.
  r->status = r->masked_status = 0;
  r->host_status = r->driver_status = 0;
  r->sb_len_wr = 0;
  r->info = SG_INFO_OK;
  r->resid = 0;
  CdToc toc{};
  if (fake.image) cdif_get_toc(fake.image, &toc);
  if (op == 0x12) {  // INQUIRY
    std::vector<uint8_t> answer(36, 0);
    // The descriptor leads back to its path and from there to the peripheral type: 0x05 is a CD
    // drive, 0x00 a disk.
    answer[0] = uint8_t(fake.devices[fake.fd_path[fd % 64]]);
    deliver(r, answer);
    return 0;
  }
  if (op == 0x43) {  // READ TOC
    // The low four bits of command byte 2 select the format: 2 is the full TOC, 0 the formatted
    // one.
    const bool full_form = (r->cmdp[2] & 0x0F) == 2;
    const TocAnswer a = full_form ? fake.full : fake.formatted;
    if (a == TocAnswer::IoctlFails) {
      errno = EIO;
      return -1;
    }
    if (a == TocAnswer::CheckCondition) {
      answer_sense(r, false, 0x05, 0x24, 0x00);
      return 0;
    }
    deliver(r, full_form ? full_toc(toc, a) : formatted_toc(toc, a));
    return 0;
  }
  if (op == 0xBE) {  // READ CD
    // The LBA is big-endian in bytes 2 to 5. The top byte is widened to unsigned before the shift
    // so that it cannot shift into the sign bit of an int.
    const int32_t lba = int32_t(uint32_t(r->cmdp[2]) << 24 | r->cmdp[3] << 16 | r->cmdp[4] << 8 | r->cmdp[5]);
    std::vector<uint8_t> raw(CD_RAW_BYTES, 0);
    cdif_read_raw(fake.image, raw.data(), lba);
    switch (fake.read) {
      case ReadAnswer::Good: deliver(r, raw); break;
      // Drops the 96 subchannel bytes while the status stays good, so the residual count is the
      // sole sign of the loss.
      case ReadAnswer::Short: raw.resize(2352); deliver(r, raw); break;
      case ReadAnswer::FixedSense: answer_sense(r, false, 0x03, 0x11, 0x05); break;
      case ReadAnswer::DescriptorSense: answer_sense(r, true, 0x05, 0x64, 0x00); break;
      case ReadAnswer::TransportError: r->host_status = 0x03; r->info = SG_INFO_CHECK; break;
    }
    return 0;
  }
  // Any other command is refused with sense 05/20/00, invalid operation code.
  answer_sense(r, false, 0x05, 0x20, 0x00);
  return 0;
}

const PhysCdHostOps FAKE_OPS = {fake_open, fake_sg_io, fake_close};

class PhysCdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeDrive{};
    sheet = write_mixed_disc(dir.path, "disc", SMALL_MIXED_DISC);
    image = open_disc(sheet);
    ASSERT_TRUE(image);
    fake.image = image.get();
    // Leaves /dev/sr0 out and makes /dev/sr1 a disk, so probing has to pass both and stop at sr2.
    // The drive at sr7 shows that an explicit number is obeyed.
    fake.devices = {{"/dev/sr2", 0x05}, {"/dev/sr1", 0x00}, {"/dev/sr7", 0x05}, {"/tmp/my-drive", 0x05}};
    physcd_set_host_ops(&FAKE_OPS);
  }
  void TearDown() override {
    physcd_set_host_ops(nullptr);
    // Handles local to the test body are gone by now, so a count other than zero means an open
    // without its close.
    EXPECT_EQ(fake.open_fds, 0) << "every device opened is closed";
  }
  TempDir dir;
  std::string sheet;
  // Declared after dir and so destroyed before it, while the directory still exists.
  DiscPtr image;
};

TEST_F(PhysCdTest, ADriveGivesTheImagesTocAndSectors) {
  DiscPtr drive = open_disc("cdrom:");
  ASSERT_TRUE(drive) << physcd_last_error();
  EXPECT_EQ(fake.opened, (std::vector<std::string>{"/dev/sr0", "/dev/sr1", "/dev/sr2"}))
      << "sr0 is missing, sr1 is not a CD drive";
  CdToc a{}, b{};
  cdif_get_toc(image.get(), &a);
  cdif_get_toc(drive.get(), &b);
  EXPECT_EQ(toc_text(b), toc_text(a));
  EXPECT_EQ(b.disc_type, a.disc_type);
  // The fake writes ADR 1 into every track descriptor, whatever the image holds; entries without a
  // descriptor stay 0.
  for (int t = 1; t <= 100; t++) EXPECT_EQ(b.tracks[t].adr, a.tracks[t].valid ? 1 : 0) << t;
  const int32_t end = a.tracks[100].lba;
  for (int32_t lba = 0; lba < end; lba += 7) {
    uint8_t x[CD_RAW_BYTES], y[CD_RAW_BYTES];
    ASSERT_TRUE(cdif_read_raw(image.get(), x, lba));
    ASSERT_TRUE(cdif_read_raw(drive.get(), y, lba)) << physcd_last_error();
    ASSERT_EQ(std::memcmp(x, y, CD_RAW_BYTES), 0) << "LBA " << lba;
  }
  // The request as the kernel gets it.
  EXPECT_EQ(fake.last.interface_id, 'S');
  EXPECT_EQ(fake.last.dxfer_direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(fake.last.cmd_len, 12);
  EXPECT_EQ(fake.last.mx_sb_len, 32);
  EXPECT_EQ(fake.last.timeout, 10000u);
  EXPECT_EQ(fake.last.dxfer_len, uint32_t(CD_RAW_BYTES));
  // The loop's last LBA is the largest multiple of 7 below the end: an end of 100 gives 99 / 7 * 7
  // = 98. It must stay below 256, because the expected command has zeros in the three higher
  // address bytes.
  const uint8_t lba = uint8_t((end - 1) / 7 * 7);
  // One sector; 0xF8 asks for sync, headers, user data and EDC/ECC, and the 1 in byte 10 for raw
  // subchannel data: 2352 + 96 = 2448 bytes.
  const uint8_t read_cd[12] = {0xBE, 0, 0, 0, 0, lba, 0, 0, 1, 0xF8, 1, 0};
  EXPECT_EQ(std::memcmp(fake.last_cdb, read_cd, 12), 0);
  for (uint8_t op : fake.opcodes) EXPECT_TRUE(op == 0x12 || op == 0x43 || op == 0xBE) << int(op);
}

TEST_F(PhysCdTest, TocRequestsAndTheFallback) {
  struct Case {
    const char *name;
    TocAnswer full, formatted;
    bool opens;
    const char *error;  // the last error when the open fails
  };
  // The first row makes the formatted TOC fail on purpose: the open can succeed just when the full
  // TOC is enough by itself.
  const std::vector<Case> cases = {
      {"full TOC", TocAnswer::Good, TocAnswer::CheckCondition, true, ""},
      {"no lead-out in the full TOC", TocAnswer::NoLeadOut, TocAnswer::Good, true, ""},
      {"full TOC of a bad length", TocAnswer::BadLength, TocAnswer::Good, true, ""},
      {"full TOC longer than received", TocAnswer::LongerThanReceived, TocAnswer::Good, true, ""},
      {"full TOC rejected", TocAnswer::CheckCondition, TocAnswer::Good, true, ""},
      {"both fail", TocAnswer::NoLeadOut, TocAnswer::LongerThanReceived, false,
       "unable to read physical CD TOC; full TOC error: physical CD full TOC is missing required "
       "track or leadout entries; formatted TOC error: physical CD formatted TOC response has "
       "invalid length"},
      {"both missing the lead-out", TocAnswer::BadLength, TocAnswer::NoLeadOut, false,
       "unable to read physical CD TOC; full TOC error: physical CD READ TOC full response has "
       "invalid length; formatted TOC error: physical CD formatted TOC is missing required track "
       "or leadout entries"},
      {"formatted TOC longer than its buffer", TocAnswer::CheckCondition, TocAnswer::BadLength,
       false,
       "unable to read physical CD TOC; full TOC error: SCSI command failed on '/dev/sr7' (status "
       "0x02, sense 05/24/00); formatted TOC error: physical CD formatted TOC response has invalid "
       "length"},
      {"pass-through fails", TocAnswer::IoctlFails, TocAnswer::IoctlFails, false,
       "unable to read physical CD TOC; full TOC error: SCSI pass-through failed on '/dev/sr7' "
       "(Input/output error); formatted TOC error: SCSI pass-through failed on '/dev/sr7' "
       "(Input/output error)"},
  };
  CdToc want{};
  cdif_get_toc(image.get(), &want);
  for (const Case &c : cases) {
    fake.full = c.full;
    fake.formatted = c.formatted;
    // Cleared so that the counts below cover one open. A numbered device is expected to get no
    // INQUIRY, which leaves one READ TOC, or two after a fallback.
    fake.opcodes.clear();
    CdToc toc{};
    PhysCdDrive *drive = physcd_open("physcd:7", &toc);
    EXPECT_EQ(drive != nullptr, c.opens) << c.name << ": " << physcd_last_error();
    if (drive) {
      EXPECT_EQ(toc_text(toc), toc_text(want)) << c.name;
      const bool fell_back = c.full != TocAnswer::Good;
      EXPECT_EQ(toc.disc_type, fell_back ? 0 : want.disc_type) << c.name;
      EXPECT_EQ(fake.opcodes.size(), fell_back ? 2u : 1u) << c.name;
      EXPECT_EQ(fake.last_cdb[2], fell_back ? 0 : 2) << c.name << ": the last TOC format asked";
    } else {
      EXPECT_STREQ(physcd_last_error(), c.error) << c.name;
    }
    // Runs for the failed rows too, so physcd_close has to accept null.
    physcd_close(drive);
  }
}

TEST_F(PhysCdTest, FailedReadsCarryTheirSense) {
  PhysCdDrive *drive = physcd_open("cdrom:/tmp/my-drive", nullptr);
  ASSERT_NE(drive, nullptr) << physcd_last_error();
  struct Case {
    ReadAnswer answer;
    const char *error;
  };
  const std::vector<Case> cases = {
      {ReadAnswer::FixedSense, "SCSI command failed on '/tmp/my-drive' (status 0x02, sense 03/11/05)"},
      {ReadAnswer::DescriptorSense,
       "SCSI command failed on '/tmp/my-drive' (status 0x02, sense 05/64/00)"},
      {ReadAnswer::Short, "short READ CD transfer on '/tmp/my-drive' (2352 of 2448 bytes for LBA 5)"},
      {ReadAnswer::TransportError,
       "SCSI transport failed on '/tmp/my-drive' (host status 0x03, driver status 0x00)"},
  };
  for (const Case &c : cases) {
    fake.read = c.answer;
    uint8_t buffer[CD_RAW_BYTES];
    // A non-zero fill, so the zero check below proves that the failed read cleared the buffer.
    std::memset(buffer, 0x5A, sizeof buffer);
    EXPECT_FALSE(physcd_read_raw_sector(drive, buffer, 5));
    EXPECT_STREQ(physcd_last_error(), c.error);
    bool zero = true;
    for (uint8_t b : buffer) zero = zero && b == 0;
    EXPECT_TRUE(zero) << c.error << ": no stale or partial bytes";
  }
  physcd_close(drive);
}

TEST_F(PhysCdTest, DeviceNaming) {
  struct Case {
    const char *name;
    bool opens;
    const char *device;  // the last path opened
    const char *error;
  };
  // A null device means that the name must be refused before anything is opened. For cdrom:3 the
  // last path is sr3 itself: a missing numbered drive does not start a search.
  const std::vector<Case> cases = {
      {"cdrom:", true, "/dev/sr2", ""},
      {"PHYSCD:", true, "/dev/sr2", ""},
      {"physical-cd:7", true, "/dev/sr7", ""},
      {"cdrom:/tmp/my-drive", true, "/tmp/my-drive", ""},
      {"cdrom:3", false, "/dev/sr3", "failed to open physical CD device '/dev/sr3' (No such file or directory)"},
      {"cdrom:e", false, nullptr,
       "'cdrom:e' names a Windows drive letter; on Linux use cdrom: for the first drive, cdrom:N "
       "for /dev/srN, or cdrom:/dev/srN"},
      {"cdrom:E:", false, nullptr,
       "'cdrom:E:' names a Windows drive letter; on Linux use cdrom: for the first drive, cdrom:N "
       "for /dev/srN, or cdrom:/dev/srN"},
  };
  for (const Case &c : cases) {
    fake.opened.clear();
    PhysCdDrive *drive = physcd_open(c.name, nullptr);
    EXPECT_EQ(drive != nullptr, c.opens) << c.name << ": " << physcd_last_error();
    if (c.device) {
      ASSERT_FALSE(fake.opened.empty()) << c.name;
      EXPECT_EQ(fake.opened.back(), c.device) << c.name;
    } else {
      EXPECT_TRUE(fake.opened.empty()) << c.name;
    }
    if (!c.opens) {
      EXPECT_STREQ(physcd_last_error(), c.error) << c.name;
    }
    physcd_close(drive);
  }
  // The last row opened nothing and left the log empty, so the 32 entries below come from this
  // search alone.
  fake.devices.clear();
  EXPECT_EQ(physcd_open("cdrom:", nullptr), nullptr);
  EXPECT_STREQ(physcd_last_error(), "no CD-ROM drive was detected (tried /dev/sr0 to /dev/sr31)");
  EXPECT_EQ(fake.opened.size(), 32u);
  // The prefix does not count towards the limit: one slash and 300 letters make 301 characters.
  const std::string long_path = "cdrom:/" + std::string(300, 'x');
  EXPECT_EQ(physcd_open(long_path.c_str(), nullptr), nullptr);
  EXPECT_STREQ(physcd_last_error(), "physical CD device path is too long (301 characters, at most 255)");
  // The prefix matches in any letter case and needs its colon; what follows it is not judged here.
  EXPECT_TRUE(physcd_is_path("Physical-CD:x"));
  EXPECT_FALSE(physcd_is_path("cdrom"));
  EXPECT_FALSE(physcd_is_path("disc.cue"));
}

}  // namespace
