// The host's physical CD-ROM drive as a disc backend: the device opened read-only and without
// blocking (so an open tray or an empty drive still opens), its table of contents read with READ
// TOC (the full TOC first, the formatted one as the fallback) and raw sectors with READ CD, each
// one SCSI command through the SG_IO pass-through.
#include "disc/physcd.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <fcntl.h>
#include <scsi/sg.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "disc/cd_tracks.h"
#include "disc/sector.h"

// Everything here goes through two narrow places: physcd_scsi_command sends the commands and
// judges their outcome, and physcd_ops holds the host calls, which can be replaced. physcd_open
// resolves the name to a device, reads the table of contents and returns a drive that the caller
// passes to physcd_read_raw_sector and finally to physcd_close. Failures leave their text in one
// shared buffer, so it describes the latest failure only.
constexpr uint32_t PHYSCD_TIMEOUT_MS = 10000;
constexpr uint8_t PHYSCD_SENSE_BYTES = 32;
constexpr int PHYSCD_SCAN_DEVICES = 32;  // /dev/sr0 to /dev/sr31
constexpr size_t PHYSCD_PATH_MAX = 255;
// Must agree with the allocation length in the command, 0x3FFF; likewise 4096 below is 0x1000 in
// the formatted request.
constexpr uint32_t FULL_TOC_BYTES = 16383;
constexpr uint32_t FORMATTED_TOC_BYTES = 4096;
constexpr uint32_t FULL_TOC_DESCRIPTOR = 11;
constexpr uint32_t FORMATTED_TOC_DESCRIPTOR = 8;
constexpr uint8_t INQUIRY_BYTES = 36;
constexpr uint8_t PERIPHERAL_CDROM = 0x05;  // peripheral device type of a CD/DVD drive

// Owns the descriptor and is freed by physcd_close. fd is negative while no device is open.
struct PhysCdDrive {
  int fd;
  CdToc toc;
  std::string path;  // used in messages
};

static char physcd_error[512];

// ---- The host calls ----

static int physcd_real_open(const char *path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}
static int physcd_real_sg_io(int fd, sg_io_hdr *request) { return ioctl(fd, SG_IO, request); }
static void physcd_real_close(int fd) { ::close(fd); }

static const PhysCdHostOps PHYSCD_REAL_OPS = {physcd_real_open, physcd_real_sg_io, physcd_real_close};
// A copy, so the caller's table need not outlive the call that sets it.
static PhysCdHostOps physcd_ops = PHYSCD_REAL_OPS;

// Null restores the real calls. The swap affects drives that are already open too, so a descriptor
// opened by one set would be closed by the other.
void physcd_set_host_ops(const PhysCdHostOps *ops) { physcd_ops = ops ? *ops : PHYSCD_REAL_OPS; }

// The separate declaration carries the attribute that lets the compiler check arguments against
// the format.
static void physcd_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void physcd_fail(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(physcd_error, sizeof physcd_error, format, args);
  va_end(args);
}

// Looks at the prefix alone, in any letter case; whether the rest names a usable device is decided
// in physcd_open_device.
bool physcd_is_path(const char *name) {
  if (!name) return false;
  return strncasecmp(name, "cdrom:", 6) == 0 || strncasecmp(name, "physical-cd:", 12) == 0 ||
         strncasecmp(name, "physcd:", 7) == 0;
}

// The general text appears when nothing has failed yet or since the last successful physcd_open.
const char *physcd_last_error() {
  return physcd_error[0] ? physcd_error : "physical CD backend error";
}

// ---- One command ----

// Sense key, ASC and ASCQ from fixed (0x70, 0x71) or descriptor (0x72, 0x73) sense data.
static void physcd_decode_sense(const uint8_t *sense, uint32_t length, uint8_t out[3]) {
  // Zeros stay in place when the sense data is too short or of an unknown kind.
  out[0] = out[1] = out[2] = 0;
  if (length < 1) return;
  // The top bit is a flag, not part of the response code.
  const uint8_t code = sense[0] & 0x7F;
  // The descriptor form keeps the three values in bytes 1 to 3, the fixed form in bytes 2, 12 and
  // 13, hence the different minimum lengths.
  if ((code == 0x72 || code == 0x73) && length >= 4) {
    out[0] = sense[1] & 0x0F;
    out[1] = sense[2];
    out[2] = sense[3];
  } else if ((code == 0x70 || code == 0x71) && length >= 14) {
    out[0] = sense[2] & 0x0F;
    out[1] = sense[12];
    out[2] = sense[13];
  }
}

// Sends the CDB with `length` bytes of data from the device into buffer; the bytes the device
// sent come back in received.
static bool physcd_scsi_command(PhysCdDrive *drive, const uint8_t *cdb, uint8_t cdb_length,
                                uint8_t *buffer, uint32_t length, uint32_t *received) {
  uint8_t sense[PHYSCD_SENSE_BYTES] = {};
  uint8_t command[16] = {};
  // cdb_length must not exceed the 16 bytes of command; the callers here pass 6, 10 or 12.
  std::memcpy(command, cdb, cdb_length);
  sg_io_hdr request;
  std::memset(&request, 0, sizeof request);
  request.interface_id = 'S';
  request.dxfer_direction = SG_DXFER_FROM_DEV;
  request.cmd_len = cdb_length;
  request.mx_sb_len = PHYSCD_SENSE_BYTES;
  request.dxfer_len = length;
  request.dxferp = buffer;
  request.cmdp = command;
  request.sbp = sense;
  request.timeout = PHYSCD_TIMEOUT_MS;
  *received = 0;
  // A nonzero result means the request was not carried out at all. A command the drive rejected
  // still returns 0 and shows up in the status fields below.
  if (physcd_ops.sg_io(drive->fd, &request) != 0) {
    physcd_fail("SCSI pass-through failed on '%s' (%s)", drive->path.c_str(), std::strerror(errno));
    return false;
  }
  const bool check = request.status != 0 || (request.info & SG_INFO_OK_MASK) != SG_INFO_OK;
  // The device itself objected, so its sense data tells the most; problems without it fall through
  // to the transport check.
  if (request.status != 0 || (request.sb_len_wr > 0 && check)) {
    uint8_t key[3];
    physcd_decode_sense(sense, request.sb_len_wr < PHYSCD_SENSE_BYTES ? request.sb_len_wr
                                                                     : PHYSCD_SENSE_BYTES,
                        key);
    physcd_fail("SCSI command failed on '%s' (status 0x%02x, sense %02x/%02x/%02x)",
                drive->path.c_str(), request.status, key[0], key[1], key[2]);
    return false;
  }
  if (check || request.host_status != 0 || request.driver_status != 0) {
    physcd_fail("SCSI transport failed on '%s' (host status 0x%02x, driver status 0x%02x)",
                drive->path.c_str(), request.host_status, request.driver_status);
    return false;
  }
  // The residue is the part of the request that was not transferred: 2448 requested with 96 left
  // gives 2352 received. A negative residue counts as a full transfer, and one as large as the
  // request as none.
  const int32_t resid = request.resid;
  *received = resid <= 0 ? length : resid >= int32_t(length) ? 0 : length - uint32_t(resid);
  return true;
}

// ---- Table of contents ----

static int32_t physcd_msf_lba(const uint8_t *msf) { return msf[0] * 4500 + msf[1] * 75 + msf[2] - 150; }

// Entry 100 is the lead-out. Gaps among the track entries between first and last are not looked
// for.
static bool physcd_toc_complete(const CdToc &toc) {
  return toc.first_track >= 1 && toc.first_track <= 99 && toc.last_track <= 99 &&
         toc.last_track >= toc.first_track && toc.tracks[100].valid;
}

// Clears the caller's table once the command succeeds, so a failure after that leaves it empty or
// partly filled. Every path after the allocation reaches the single free at the end.
static bool physcd_read_full_toc(PhysCdDrive *drive, CdToc *toc) {
  uint8_t *buffer = static_cast<uint8_t *>(std::calloc(1, FULL_TOC_BYTES));
  if (!buffer) {
    physcd_fail("out of memory reading physical CD TOC");
    return false;
  }
  // READ TOC with format 2, the full TOC, starting from session 1.
  const uint8_t cdb[10] = {0x43, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0x00};
  uint32_t received = 0;
  bool ok = physcd_scsi_command(drive, cdb, sizeof cdb, buffer, FULL_TOC_BYTES, &received);
  if (ok) {
    std::memset(toc, 0, sizeof *toc);
    // The length field does not count its own two bytes but does count the two session bytes: 46
    // means (46 - 2) / 11 = 4 descriptors and 48 bytes in all.
    const uint32_t length = received >= 2 ? uint32_t(buffer[0] << 8 | buffer[1]) : 0;
    // The answer must hold whole descriptors and lie within the bytes the drive sent.
    if (length < 2 || (length - 2) % FULL_TOC_DESCRIPTOR != 0 || 2 + length > received) {
      physcd_fail("physical CD READ TOC full response has invalid length");
      ok = false;
    }
  }
  if (ok) {
    const uint32_t end = 2 + (uint32_t(buffer[0] << 8 | buffer[1]));
    // Descriptors begin after the 4-byte header.
    for (uint32_t p = 4; p + FULL_TOC_DESCRIPTOR <= end; p += FULL_TOC_DESCRIPTOR) {
      const uint8_t *d = buffer + p;
      // Only entries with ADR 1 carry track positions; others would be misread as tracks.
      if ((d[1] >> 4) != 1) continue;
      const uint8_t point = d[3];
      // Built before the point is known. For 0xA0 and 0xA1 the address bytes hold track numbers
      // instead, so the entry goes unused there.
      const CdTocTrack entry = {1, uint8_t(d[1] & 0x0F), physcd_msf_lba(d + 8), 1};
      if (point >= 1 && point <= 99) {
        toc->tracks[point] = entry;
      } else if (point == 0xA0) {
        toc->first_track = d[8];
        toc->disc_type = d[9];
      } else if (point == 0xA1) {
        toc->last_track = d[8];
      } else if (point == 0xA2) {
        toc->tracks[100] = entry;
      }
    }
    if (!physcd_toc_complete(*toc)) {
      physcd_fail("physical CD full TOC is missing required track or leadout entries");
      ok = false;
    }
  }
  std::free(buffer);
  return ok;
}

// Fills the same table as the full TOC, but from 8-byte descriptors with ready LBAs, and does not
// set the disc type.
static bool physcd_read_formatted_toc(PhysCdDrive *drive, CdToc *toc) {
  static uint8_t buffer[FORMATTED_TOC_BYTES];
  std::memset(buffer, 0, sizeof buffer);
  // Format 0 with the MSF bit clear, so the drive answers with LBAs.
  const uint8_t cdb[10] = {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00};
  uint32_t received = 0;
  if (!physcd_scsi_command(drive, cdb, sizeof cdb, buffer, sizeof buffer, &received)) return false;
  std::memset(toc, 0, sizeof *toc);
  const uint32_t length = received >= 2 ? uint32_t(buffer[0] << 8 | buffer[1]) : 0;
  // The second test keeps the loop below inside the buffer, the third inside what the drive really
  // sent.
  if (length < 2 || length > FORMATTED_TOC_BYTES - 2 || 2 + length > received) {
    physcd_fail("physical CD formatted TOC response has invalid length");
    return false;
  }
  toc->first_track = buffer[2];
  toc->last_track = buffer[3];
  // With a length of 18 the descriptors start at 4 and 12, and the loop ends at 20.
  for (uint32_t p = 4; p + FORMATTED_TOC_DESCRIPTOR <= 2 + length; p += FORMATTED_TOC_DESCRIPTOR) {
    const uint8_t *d = buffer + p;
    const uint8_t number = d[2];
    // 0xAA marks the lead-out, stored at 100; other numbers outside 1 to 99 are skipped.
    const int index = number == 0xAA ? 100 : number >= 1 && number <= 99 ? number : -1;
    if (index < 0) continue;
    // Shifting as uint32_t avoids signed overflow when the top byte is 0x80 or more.
    const int32_t lba = int32_t(uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7]);
    toc->tracks[index] = CdTocTrack{uint8_t(d[1] >> 4), uint8_t(d[1] & 0x0F), lba, 1};
  }
  if (!physcd_toc_complete(*toc)) {
    physcd_fail("physical CD formatted TOC is missing required track or leadout entries");
    return false;
  }
  return true;
}

static bool physcd_read_toc(PhysCdDrive *drive) {
  if (physcd_read_full_toc(drive, &drive->toc)) return true;
  // Copied because the second attempt may overwrite the buffer, and the combined message is
  // printed into that same buffer.
  const std::string full_error = physcd_error;
  if (physcd_read_formatted_toc(drive, &drive->toc)) return true;
  const std::string formatted_error = physcd_error;
  physcd_fail("unable to read physical CD TOC; full TOC error: %s; formatted TOC error: %s",
              full_error.c_str(), formatted_error.c_str());
  return false;
}

// ---- Opening ----

// INQUIRY's peripheral device type: true for a CD/DVD drive.
static bool physcd_is_cd_device(PhysCdDrive *drive) {
  uint8_t answer[INQUIRY_BYTES] = {};
  const uint8_t cdb[6] = {0x12, 0x00, 0x00, 0x00, INQUIRY_BYTES, 0x00};
  uint32_t received = 0;
  // The order matters: the type byte is looked at only after the command succeeded and delivered
  // at least one byte. The mask removes the upper three bits, which are not part of the type.
  return physcd_scsi_command(drive, cdb, sizeof cdb, answer, sizeof answer, &received) &&
         received >= 1 && (answer[0] & 0x1F) == PERIPHERAL_CDROM;
}

// A device the user named is taken as it is, without the INQUIRY test that the scan makes.
static bool physcd_open_path(PhysCdDrive *drive, const std::string &path) {
  drive->path = path;
  drive->fd = physcd_ops.open_device(path.c_str());
  if (drive->fd >= 0) return true;
  physcd_fail("failed to open physical CD device '%s' (%s)", path.c_str(), std::strerror(errno));
  return false;
}

// Nodes that cannot be opened are passed over, so gaps in the numbering do not end the scan.
static bool physcd_open_first_drive(PhysCdDrive *drive) {
  for (int n = 0; n < PHYSCD_SCAN_DEVICES; n++) {
    drive->path = "/dev/sr" + std::to_string(n);
    drive->fd = physcd_ops.open_device(drive->path.c_str());
    if (drive->fd < 0) continue;
    if (physcd_is_cd_device(drive)) return true;
    physcd_ops.close_device(drive->fd);
    // Marks the descriptor as gone, or physcd_close would close it a second time if the scan finds
    // nothing.
    drive->fd = -1;
  }
  // Replaces whatever message the last failed INQUIRY left.
  physcd_fail("no CD-ROM drive was detected (tried /dev/sr0 to /dev/sr%d)", PHYSCD_SCAN_DEVICES - 1);
  return false;
}

// What follows the first colon decides: nothing starts the scan, one or two digits choose a device
// number, a lone letter is refused with a hint, and anything else is used as a path.
static bool physcd_open_device(PhysCdDrive *drive, const char *name) {
  const char *colon = std::strchr(name, ':');
  const std::string rest = colon ? colon + 1 : "";
  if (rest.empty()) return physcd_open_first_drive(drive);
  const bool all_digits = rest.size() <= 2 && std::isdigit(static_cast<unsigned char>(rest[0])) &&
                          (rest.size() == 1 || std::isdigit(static_cast<unsigned char>(rest[1])));
  // Converting to a number drops a leading zero, so "cdrom:07" opens /dev/sr7.
  if (all_digits) return physcd_open_path(drive, "/dev/sr" + std::to_string(std::atoi(rest.c_str())));
  const bool letter = std::isalpha(static_cast<unsigned char>(rest[0])) &&
                      (rest.size() == 1 || (rest.size() == 2 && rest[1] == ':'));
  if (letter) {
    physcd_fail("'%s' names a Windows drive letter; on Linux use cdrom: for the first drive, "
                "cdrom:N for /dev/srN, or cdrom:/dev/srN",
                name);
    return false;
  }
  if (rest.size() > PHYSCD_PATH_MAX) {
    physcd_fail("physical CD device path is too long (%zu characters, at most %zu)", rest.size(),
                PHYSCD_PATH_MAX);
    return false;
  }
  return physcd_open_path(drive, rest);
}

// Returns null on failure, with the reason in physcd_last_error; toc may be null if the caller
// does not want the copy.
PhysCdDrive *physcd_open(const char *name, CdToc *toc) {
  // The -1 lets physcd_close run correctly even when no device was opened.
  PhysCdDrive *drive = new (std::nothrow) PhysCdDrive{-1, CdToc{}, std::string()};
  if (!drive) {
    physcd_fail("out of memory opening physical CD");
    return nullptr;
  }
  if (!name || !physcd_open_device(drive, name) || !physcd_read_toc(drive)) {
    // Closing writes nothing to the error buffer, so the reason for the failure survives.
    physcd_close(drive);
    return nullptr;
  }
  // Success can follow a failure, such as a refused full TOC before a good formatted one, so the
  // stale text is removed.
  physcd_error[0] = 0;
  if (toc) *toc = drive->toc;
  return drive;
}

void physcd_close(PhysCdDrive *drive) {
  if (!drive) return;
  if (drive->fd >= 0) physcd_ops.close_device(drive->fd);
  delete drive;
}

// ---- Sectors ----

bool physcd_read_raw_sector(PhysCdDrive *drive, uint8_t *buffer, int32_t lba) {
  // The buffer must hold CD_RAW_BYTES. Clearing it first means old data does not remain when the
  // drive is missing.
  std::memset(buffer, 0, CD_RAW_BYTES);
  if (!drive) {
    physcd_fail("physical CD drive is not open");
    return false;
  }
  // As unsigned, a negative LBA is sent in two's complement: -150 goes out as FF FF FF 6A.
  const uint32_t a = uint32_t(lba);
  // READ CD, one sector of any type: sync, all headers, user data, EDC/ECC, and raw P-W.
  const uint8_t cdb[12] = {0xBE, 0x00, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                           uint8_t(a), 0x00, 0x00, 0x01, 0xF8, 0x01, 0x00};
  uint32_t received = 0;
  if (!physcd_scsi_command(drive, cdb, sizeof cdb, buffer, CD_RAW_BYTES, &received)) return false;
  // A partial sector counts as a failure, and its bytes are wiped so they cannot pass for a whole
  // one.
  if (received != uint32_t(CD_RAW_BYTES)) {
    std::memset(buffer, 0, CD_RAW_BYTES);
    physcd_fail("short READ CD transfer on '%s' (%u of %d bytes for LBA %d)", drive->path.c_str(),
                received, CD_RAW_BYTES, lba);
    return false;
  }
  return true;
}
