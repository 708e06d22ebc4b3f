// The host's physical CD-ROM drive as a disc backend, through the Linux SCSI generic pass-through.
#pragma once

#include <cstdint>

struct CdToc;
struct PhysCdDrive;
struct sg_io_hdr;

// "cdrom:", "physical-cd:" or "physcd:", letter case ignored.
bool physcd_is_path(const char *name);
// After the prefix: nothing for the first CD drive of /dev/sr0-/dev/sr31, a number N for
// /dev/srN, or a device path.
PhysCdDrive *physcd_open(const char *name, CdToc *toc);
void physcd_close(PhysCdDrive *drive);
// One sector of 2,352 bytes followed by its 96 bytes of raw, interleaved P-W subchannel.
bool physcd_read_raw_sector(PhysCdDrive *drive, uint8_t *buffer, int32_t lba);
const char *physcd_last_error();

// The three host calls the backend makes; tests replace them with a drive of their own.
struct PhysCdHostOps {
  int (*open_device)(const char *path);  // a descriptor, or -1 with errno set
  int (*sg_io)(int fd, sg_io_hdr *request);  // 0, or -1 with errno set
  void (*close_device)(int fd);
};
// Null puts back the real calls (open, the SG_IO ioctl, close).
void physcd_set_host_ops(const PhysCdHostOps *ops);
