// CD sector and subchannel utility: EDC, P/Q parity, Q-frame CRC, and whole sectors for the
// areas no image holds (before track 1 and the lead-out).
#include "disc/sector.h"

#include <cstring>

#include "disc/cdif.h"

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), as ECMA-130's
// Reed-Solomon product code uses.
static constexpr int GF_POLY = 0x11D;

// Q parity region: bytes 12-2247, 26 rows of 86 bytes; P region: bytes 12-2075, 24 rows.
static constexpr int P_COLUMNS = 86;
static constexpr int P_ROWS = 24;
static constexpr int Q_DIAGONALS = 52;
static constexpr int Q_LENGTH = 43;
static constexpr int Q_REGION_BYTES = 2236;
static constexpr int P_PARITY_OFFSET = 2076;
static constexpr int Q_PARITY_OFFSET = 2248;

static const uint8_t SYNC_PATTERN[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Host-only lookup tables, built once.
static bool sector_tables_ready;
static uint32_t edc_table[256];
static uint16_t subq_crc_table[256];
// Parity contribution of a byte at position k of a 45-byte Q code word (k = 0-42): the low
// byte goes to the first parity symbol, the high byte to the second. A P code word of 26 bytes
// weighs its position k as Q position k + 19.
static uint16_t ecc_product[Q_LENGTH][256];

static uint8_t gf_mul(uint8_t a, uint8_t b) {
  unsigned r = 0, x = a;
  for (int i = 0; i < 8; i++) {
    if (b & (1u << i)) r ^= x;
    x <<= 1;
    if (x & 0x100) x ^= GF_POLY;
  }
  return (uint8_t)r;
}

void sector_init() {
  if (sector_tables_ready) return;
  for (uint32_t i = 0; i < 256; i++) {
    uint32_t e = i;
    for (int k = 0; k < 8; k++) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0);
    edc_table[i] = e;
    uint16_t c = (uint16_t)(i << 8);
    for (int k = 0; k < 8; k++) c = (uint16_t)((c << 1) ^ ((c & 0x8000) ? 0x1021 : 0));
    subq_crc_table[i] = c;
  }
  // Each code word c_0..c_{n-1} (two parity symbols last) satisfies sum c_i = 0 and
  // sum c_i alpha^(n-1-i) = 0, so the parity is p0 = (S0 + S1) / (alpha + 1), p1 = S0 + p0,
  // with S0 and S1 those two sums over the data bytes: linear, one table entry per byte.
  const uint8_t alpha1p1 = 3;  // alpha + 1, alpha being x = 2
  uint8_t inverse = 0;
  for (int v = 1; v < 256; v++)
    if (gf_mul((uint8_t)v, alpha1p1) == 1) inverse = (uint8_t)v;
  uint8_t weight = 4;  // alpha^(44 - k), from alpha^2 at k = 42 down to k = 0
  for (int k = Q_LENGTH - 1; k >= 0; k--) {
    for (int v = 0; v < 256; v++) {
      uint8_t p0 = gf_mul((uint8_t)(v ^ gf_mul((uint8_t)v, weight)), inverse);
      uint8_t p1 = (uint8_t)(v ^ p0);
      ecc_product[k][v] = (uint16_t)(p0 | p1 << 8);
    }
    weight = gf_mul(weight, 2);
  }
  sector_tables_ready = true;
}

uint32_t sector_edc(const uint8_t *data, int32_t length_bytes) {
  sector_init();
  uint32_t edc = 0;
  for (int32_t i = 0; i < length_bytes; i++) edc = (edc >> 8) ^ edc_table[(edc ^ data[i]) & 0xFF];
  return edc;
}

uint8_t sector_bcd(int32_t value) { return (uint8_t)(((value / 10) % 10) << 4 | (value % 10)); }

void sector_msf_bcd(int32_t count, uint8_t *msf) {
  if (count < 0) count = 0;
  msf[0] = sector_bcd(count / 4500);
  msf[1] = sector_bcd(count / 75 % 60);
  msf[2] = sector_bcd(count % 75);
}

void sector_write_sync(uint8_t *raw_sector) { memcpy(raw_sector, SYNC_PATTERN, 12); }

bool sector_has_sync(const uint8_t *raw_sector) {
  return memcmp(raw_sector, SYNC_PATTERN, 12) == 0;
}

static void sector_write_header(int32_t aba, uint8_t mode, uint8_t *raw_sector) {
  sector_write_sync(raw_sector);
  sector_msf_bcd(aba, raw_sector + 12);
  raw_sector[15] = mode;
}

static void sector_put_edc(uint32_t edc, uint8_t *at) {
  at[0] = (uint8_t)edc;
  at[1] = (uint8_t)(edc >> 8);
  at[2] = (uint8_t)(edc >> 16);
  at[3] = (uint8_t)(edc >> 24);
}

static void sector_compute_ecc(uint8_t *raw_sector) {
  sector_init();
  const uint8_t *region = raw_sector + 12;
  for (int j = 0; j < P_COLUMNS; j++) {
    uint16_t parity = 0;
    for (int k = 0; k < P_ROWS; k++) parity ^= ecc_product[k + Q_LENGTH - P_ROWS][region[j + P_COLUMNS * k]];
    raw_sector[P_PARITY_OFFSET + j] = (uint8_t)parity;
    raw_sector[P_PARITY_OFFSET + P_COLUMNS + j] = (uint8_t)(parity >> 8);
  }
  for (int j = 0; j < Q_DIAGONALS; j++) {
    uint16_t parity = 0;
    int pos = P_COLUMNS * (j / 2) + (j % 2);
    for (int k = 0; k < Q_LENGTH; k++) {
      parity ^= ecc_product[k][region[pos]];
      pos += 88;
      if (pos >= Q_REGION_BYTES) pos -= Q_REGION_BYTES;
    }
    raw_sector[Q_PARITY_OFFSET + j] = (uint8_t)parity;
    raw_sector[Q_PARITY_OFFSET + Q_DIAGONALS + j] = (uint8_t)(parity >> 8);
  }
}

void sector_rebuild_ecc(uint8_t *raw_sector) {
  if (raw_sector[15] == 2) {
    uint8_t header[4];
    memcpy(header, raw_sector + 12, 4);
    memset(raw_sector + 12, 0, 4);
    sector_compute_ecc(raw_sector);
    memcpy(raw_sector + 12, header, 4);
  } else {
    sector_compute_ecc(raw_sector);
  }
}

void sector_build_mode1(int32_t aba, uint8_t *raw_sector) {
  sector_write_header(aba, 1, raw_sector);
  sector_put_edc(sector_edc(raw_sector, 2064), raw_sector + 2064);
  memset(raw_sector + 2068, 0, 8);
  sector_compute_ecc(raw_sector);
}

void sector_build_mode2_form2(int32_t aba, uint8_t *raw_sector) {
  sector_write_header(aba, 2, raw_sector);
  sector_put_edc(sector_edc(raw_sector + 16, 2332), raw_sector + 2348);
}

static uint16_t subq_crc(const uint8_t *q_frame) {
  sector_init();
  uint16_t crc = 0;
  for (int i = 0; i < 10; i++)
    crc = (uint16_t)((crc << 8) ^ subq_crc_table[((crc >> 8) ^ q_frame[i]) & 0xFF]);
  return (uint16_t)~crc;
}

void subq_crc_fill(uint8_t *q_frame) {
  uint16_t crc = subq_crc(q_frame);
  q_frame[10] = (uint8_t)(crc >> 8);
  q_frame[11] = (uint8_t)crc;
}

bool subq_crc_ok(const uint8_t *q_frame) {
  uint16_t crc = subq_crc(q_frame);
  return q_frame[10] == (uint8_t)(crc >> 8) && q_frame[11] == (uint8_t)crc;
}

void subq_interleave(const uint8_t *q_frame, uint8_t *subchannel) {
  for (int i = 0; i < 96; i++)
    if (q_frame[i >> 3] & (0x80 >> (i & 7))) subchannel[i] |= 0x40;
}

void subq_deinterleave(const uint8_t *subchannel, uint8_t *q_frame) {
  memset(q_frame, 0, 12);
  for (int i = 0; i < 96; i++)
    if (subchannel[i] & 0x40) q_frame[i >> 3] |= (uint8_t)(0x80 >> (i & 7));
}

static void subpw_write(const uint8_t *q_frame, uint8_t *subchannel) {
  memset(subchannel, 0x80, 96);  // P = 1 throughout, R-W = 0
  subq_interleave(q_frame, subchannel);
}

static uint8_t subpw_leadout_control(const CdToc *toc) {
  uint8_t control = toc->tracks[100].control;
  const CdTocTrack &last = toc->tracks[toc->last_track <= 99 ? toc->last_track : 0];
  if (toc->last_track >= 1 && toc->last_track <= 99 && last.valid)
    control |= last.control & 4;
  else if (toc->disc_type == 0x10)
    control |= 4;
  return control;
}

void subpw_synth_leadout_lba(const CdToc *toc, int32_t lba, uint8_t *subchannel) {
  uint8_t q[12];
  q[0] = (uint8_t)(subpw_leadout_control(toc) << 4 | 1);
  q[1] = 0xAA;
  q[2] = 0x01;
  sector_msf_bcd(lba - toc->tracks[100].lba, q + 3);
  q[6] = 0;
  sector_msf_bcd(lba + 150, q + 7);
  subq_crc_fill(q);
  subpw_write(q, subchannel);
}

static uint8_t subpw_udapp_adr_control(const CdToc *toc) {
  if (toc->disc_type == 0x10 && toc->first_track > 1) return 0x41;
  int first = toc->first_track;
  if (first >= 1 && first <= 99 && toc->tracks[first].valid)
    return (uint8_t)(toc->tracks[first].control << 4 | 1);
  return 1;
}

void subpw_synth_udapp_lba(const CdToc *toc, int32_t lba, int32_t offset, uint8_t *subchannel) {
  uint8_t q[12];
  q[0] = subpw_udapp_adr_control(toc);
  q[1] = sector_bcd(toc->first_track);
  q[2] = 0;
  sector_msf_bcd(-(lba + offset) - 1, q + 3);
  q[6] = 0;
  sector_msf_bcd(lba + 150, q + 7);
  subq_crc_fill(q);
  subpw_write(q, subchannel);
}

static void sector_synth_body(uint8_t mode, const CdToc *toc, int32_t lba, uint8_t *raw) {
  uint8_t q[12];
  subq_deinterleave(raw + CD_SECTOR_BYTES, q);
  if (!(q[0] & 0x40)) return;  // audio: the sector stays zero
  if (mode == SECTOR_MODE_AUTO)
    mode = (toc->disc_type == 0x10 || toc->disc_type == 0x20) ? SECTOR_MODE_2_FORM_2 : SECTOR_MODE_1;
  if (mode == SECTOR_MODE_2_FORM_2) {
    raw[18] = 0x20;
    raw[22] = 0x20;
    sector_build_mode2_form2(lba + 150, raw);
  } else {
    sector_build_mode1(lba + 150, raw);
  }
}

void sector_synth_leadout_lba(uint8_t mode, const CdToc *toc, int32_t lba, uint8_t *raw) {
  memset(raw, 0, CD_RAW_BYTES);
  subpw_synth_leadout_lba(toc, lba, raw + CD_SECTOR_BYTES);
  sector_synth_body(mode, toc, lba, raw);
}

void sector_synth_udapp_lba(uint8_t mode, const CdToc *toc, int32_t lba, int32_t offset,
                            uint8_t *raw) {
  memset(raw, 0, CD_RAW_BYTES);
  subpw_synth_udapp_lba(toc, lba, offset, raw + CD_SECTOR_BYTES);
  sector_synth_body(mode, toc, lba, raw);
}
