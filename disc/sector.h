// CD sector and subchannel utility: EDC, P/Q parity, Q-frame CRC, and whole sectors for the
// areas no image holds (before track 1 and the lead-out).
#pragma once

#include <cstdint>

struct CdToc;

constexpr int CD_SECTOR_BYTES = 2352;
constexpr int CD_SUBCHANNEL_BYTES = 96;
constexpr int CD_RAW_BYTES = CD_SECTOR_BYTES + CD_SUBCHANNEL_BYTES;  // 2448
constexpr int CD_USER_BYTES = 2048;

// Modes for the synthesised sectors.
constexpr uint8_t SECTOR_MODE_AUTO = 0xFF;
constexpr uint8_t SECTOR_MODE_1 = 1;
constexpr uint8_t SECTOR_MODE_2_FORM_2 = 2;

void sector_init();

// The ECMA-130 error-detection code: CRC-32, reflected polynomial 0xD8018001, initial value 0.
uint32_t sector_edc(const uint8_t *data, int32_t length_bytes);

// User data expected at 16-2063; writes sync, header (mode 1), EDC, the zero bytes 2068-2075,
// P and Q parity.
void sector_build_mode1(int32_t aba, uint8_t *raw_sector);
// Subheader and data expected at 16-2347; writes sync, a mode 2 header and the EDC at 2348.
void sector_build_mode2_form2(int32_t aba, uint8_t *raw_sector);
// Recomputes the P and Q parity of a sector whose bytes 12-2075 are in place. A mode 2 sector's
// header takes part as four zero bytes, as in a form 1 sector on a disc.
void sector_rebuild_ecc(uint8_t *raw_sector);
// Writes the 12-byte sync pattern at the sector's start.
void sector_write_sync(uint8_t *raw_sector);
bool sector_has_sync(const uint8_t *raw_sector);

void subq_crc_fill(uint8_t *q_frame);
bool subq_crc_ok(const uint8_t *q_frame);
// Interleaves a 12-byte Q frame into bit 6 of the 96 subchannel bytes (the other bits are kept).
void subq_interleave(const uint8_t *q_frame, uint8_t *subchannel);
// Extracts the Q frame from bit 6 of the 96 subchannel bytes.
void subq_deinterleave(const uint8_t *subchannel, uint8_t *q_frame);

void subpw_synth_leadout_lba(const CdToc *toc, int32_t lba, uint8_t *subchannel);
void subpw_synth_udapp_lba(const CdToc *toc, int32_t lba, int32_t offset, uint8_t *subchannel);
void sector_synth_leadout_lba(uint8_t mode, const CdToc *toc, int32_t lba, uint8_t *raw);
void sector_synth_udapp_lba(uint8_t mode, const CdToc *toc, int32_t lba, int32_t offset,
                            uint8_t *raw);

uint8_t sector_bcd(int32_t value);
// Minute, second and frame of a sector count, each in BCD; minute = count / 4500 without wrap.
void sector_msf_bcd(int32_t count, uint8_t *msf);
