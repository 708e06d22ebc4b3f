// The sector utility: EDC, parity, Q CRC and the synthesised areas before track 1 and after the
// last track.
#include "disc/sector.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "disc/cdif.h"

namespace {

// Bit-by-bit CRC-16 with polynomial 0x1021, initial value 0 (CRC-16/XMODEM).
uint16_t xmodem_crc(const uint8_t *p, int n) {
  uint16_t crc = 0;
  for (int i = 0; i < n; i++) {
    // Each byte enters at the top of the register and is shifted out most significant bit first.
    // The casts cut the promoted int back to 16 bits.
    crc ^= (uint16_t)(p[i] << 8);
    for (int k = 0; k < 8; k++) crc = (uint16_t)((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Reed-Solomon syndromes of the ECMA-130 product code, through log and antilog tables (a
// different route from the encoder's): every P column and Q diagonal of a good sector gives
// sum c_i = 0 and sum c_i alpha^(n-1-i) = 0.
struct Gf {
  // exp holds the 255 powers twice, so a sum of two exponents up to 254 + 254 = 508 needs no
  // reduction. log[0] has no value, which is why mul_alpha_pow treats zero apart.
  uint8_t exp[512], log[256];
  Gf() {
    int x = 1;
    for (int i = 0; i < 255; i++) {
      exp[i] = exp[i + 255] = (uint8_t)x;
      log[x] = (uint8_t)i;
      x <<= 1;
      // Reduces by the field polynomial 0x11D once the value leaves eight bits: 0x80 doubles to
      // 0x100 and becomes 0x1D.
      if (x & 0x100) x ^= 0x11D;
    }
  }
  uint8_t mul_alpha_pow(uint8_t v, int power) const { return v ? exp[log[v] + power % 255] : 0; }
};

bool parity_checks(const uint8_t *s, std::string *where) {
  static const Gf gf;
  // 86 columns of 26 bytes cover bytes 12 to 2247. The last two rows, from 12 + 86 * 24 = 2076 on,
  // are the P parity itself.
  for (int j = 0; j < 86; j++) {
    uint8_t s0 = 0, s1 = 0;
    for (int k = 0; k < 26; k++) {
      uint8_t c = s[12 + j + 86 * k];
      s0 ^= c;
      s1 ^= gf.mul_alpha_pow(c, 25 - k);
    }
    if (s0 || s1) {
      *where = "P column " + std::to_string(j);
      return false;
    }
  }
  for (int j = 0; j < 52; j++) {
    uint8_t s0 = 0, s1 = 0;
    for (int k = 0; k < 45; k++) {
      // Each step moves one row down and one 16-bit word right, 86 + 2 = 88 bytes, and wraps
      // within the 2236 bytes that include P. Diagonal 3 starts at 12 + 87 = 99, goes on to 187
      // and reaches 1559 at k = 42. The last two terms are the diagonal's own Q bytes.
      int pos = k < 43 ? 12 + (86 * (j / 2) + (j % 2) + 88 * k) % 2236 : (k == 43 ? 2248 + j : 2300 + j);
      uint8_t c = s[pos];
      s0 ^= c;
      s1 ^= gf.mul_alpha_pow(c, 44 - k);
    }
    if (s0 || s1) {
      *where = "Q diagonal " + std::to_string(j);
      return false;
    }
  }
  return true;
}

// Track t starts at LBA t * 1000 and the lead-out at 5000. The last control value goes to every
// track after the first and to the lead-out.
CdToc toc_of(uint8_t first_control, uint8_t last_control, int first = 1, int last = 2) {
  CdToc toc = {};
  toc.first_track = (uint8_t)first;
  toc.last_track = (uint8_t)last;
  for (int t = first; t <= last; t++) toc.tracks[t] = {1, t == first ? first_control : last_control, t * 1000, 1};
  toc.tracks[100] = {1, last_control, 5000, 1};
  return toc;
}

std::vector<uint8_t> q_frame(const uint8_t *raw) {
  uint8_t q[12];
  subq_deinterleave(raw + CD_SECTOR_BYTES, q);
  return std::vector<uint8_t>(q, q + 12);
}

TEST(SectorTest, EdcGivesTheCrcCatalogueCheckValue) {
  // CRC-32/CD-ROM-EDC in the CRC catalogue: check value over "123456789".
  EXPECT_EQ(sector_edc((const uint8_t *)"123456789", 9), 0x6EC2EDC4u);
}

TEST(SectorTest, QCrcIsTheInvertedXmodemCrcStoredBigEndian) {
  // Checks the reference routine against its published check value first, so a failure below
  // points at the subchannel code.
  ASSERT_EQ(xmodem_crc((const uint8_t *)"123456789", 9), 0x31C3);
  // Track 1, index 1, relative 00:00:00, absolute 00:02:00 of a data track.
  uint8_t q[12] = {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0, 0};
  subq_crc_fill(q);
  // The complement works on a promoted int; the cast drops its upper bits, which would otherwise
  // spoil the comparison of the high byte.
  uint16_t expect = (uint16_t)~xmodem_crc(q, 10);
  EXPECT_EQ(q[10], expect >> 8);
  EXPECT_EQ(q[11], expect & 0xFF);
  EXPECT_TRUE(subq_crc_ok(q));
}

TEST(SectorTest, QCrcRejectsEveryFlippedBit) {
  uint8_t q[12] = {0x01, 0x12, 0x01, 0x03, 0x21, 0x44, 0x00, 0x10, 0x59, 0x73, 0, 0};
  subq_crc_fill(q);
  for (int bit = 0; bit < 96; bit++) {
    uint8_t bad[12];
    memcpy(bad, q, 12);
    // Bit 0 is the top bit of byte 0. Bits 80 to 95 lie in the stored CRC itself, so damage there
    // has to be noticed as well.
    bad[bit / 8] ^= (uint8_t)(0x80 >> (bit % 8));
    EXPECT_FALSE(subq_crc_ok(bad)) << "bit " << bit;
  }
}

TEST(SectorTest, Mode1SectorAroundZeroDataHasHeaderEdcAndParity) {
  uint8_t s[CD_SECTOR_BYTES] = {};
  sector_build_mode1(150 + 4500 + 75 * 2 + 3, s);  // 01:04:03 ABA, i.e. 1:04:03
  const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(memcmp(s, sync, 12), 0);
  EXPECT_EQ(s[12], 0x01);
  EXPECT_EQ(s[13], 0x04);
  EXPECT_EQ(s[14], 0x03);
  EXPECT_EQ(s[15], 0x01);
  uint32_t edc = s[2064] | s[2065] << 8 | s[2066] << 16 | (uint32_t)s[2067] << 24;
  // The user data is zero, but the sync pattern and header are covered too, so the EDC cannot be
  // zero.
  EXPECT_NE(edc, 0u);
  EXPECT_EQ(edc, sector_edc(s, 2064));
  for (int i = 2068; i < 2076; i++) EXPECT_EQ(s[i], 0) << "byte " << i;
  std::string where;
  EXPECT_TRUE(parity_checks(s, &where)) << where;
}

TEST(SectorTest, Mode1ParityHoldsForPatternedDataAndCatchesAnyChange) {
  uint8_t s[CD_SECTOR_BYTES] = {};
  // The i >> 3 term keeps the pattern from repeating every 256 bytes, so a parity routine that
  // picks a wrong row is less likely to pass.
  for (int i = 16; i < 2064; i++) s[i] = (uint8_t)(i * 37 + (i >> 3));
  // 449999 is 99:59:74, the last address that two decimal digits of minutes can hold.
  sector_build_mode1(449999, s);
  std::string where;
  EXPECT_TRUE(parity_checks(s, &where)) << where;
  // Covers both ends of the header, data, P and Q areas and the last EDC byte. The sync bytes are
  // absent because parity does not cover them.
  for (int pos : {12, 15, 16, 1000, 2063, 2067, 2076, 2247, 2248, 2351}) {
    uint8_t bad[CD_SECTOR_BYTES];
    memcpy(bad, s, sizeof bad);
    bad[pos] ^= 0x5A;
    EXPECT_FALSE(parity_checks(bad, &where)) << "byte " << pos;
  }
}

TEST(SectorTest, RebuildEccOfMode2SectorTakesTheHeaderAsZero) {
  uint8_t s[CD_SECTOR_BYTES] = {};
  for (int i = 16; i < 2076; i++) s[i] = (uint8_t)(i ^ 0xA5);
  s[12] = 0x12;
  s[13] = 0x34;
  s[14] = 0x56;
  s[15] = 2;
  sector_rebuild_ecc(s);
  uint8_t zero_header[CD_SECTOR_BYTES];
  memcpy(zero_header, s, sizeof zero_header);
  // The parity must hold over a copy with a zero header, while the sector itself keeps the header
  // it was given.
  memset(zero_header + 12, 0, 4);
  std::string where;
  EXPECT_TRUE(parity_checks(zero_header, &where)) << where;
  EXPECT_EQ(s[12], 0x12);
  EXPECT_EQ(s[15], 2);
}

TEST(SectorTest, Mode2Form2HasEdcOverSubheaderAndData) {
  uint8_t s[CD_SECTOR_BYTES] = {};
  // Bit 0x20 of the submode byte marks Form 2; the subheader is stored twice, so both copies get
  // it.
  s[18] = s[22] = 0x20;
  for (int i = 24; i < 2348; i++) s[i] = (uint8_t)i;
  sector_build_mode2_form2(200, s);
  EXPECT_EQ(s[12], 0x00);
  EXPECT_EQ(s[13], 0x02);
  // Frame 50 is stored as BCD 0x50: 200 = 2 * 75 + 50.
  EXPECT_EQ(s[14], 0x50);
  EXPECT_EQ(s[15], 0x02);
  uint32_t edc = s[2348] | s[2349] << 8 | s[2350] << 16 | (uint32_t)s[2351] << 24;
  // Covers 8 subheader bytes and 2324 data bytes, bytes 16 to 2347; sync and header are left out.
  EXPECT_EQ(edc, sector_edc(s + 16, 2332));
}

TEST(SectorTest, BeforeTrackOneOfADataDisc) {
  CdToc toc = toc_of(4, 0);
  uint8_t raw[CD_RAW_BYTES];
  struct Case {
    int32_t lba;
    std::vector<uint8_t> q_head;  // control/ADR, track, index, relative m s f, 0, absolute m s f
  } cases[] = {
      {-150, {0x41, 0x01, 0x00, 0x00, 0x01, 0x74, 0x00, 0x00, 0x00, 0x00}},
      {-1, {0x41, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x74}},
      {-76, {0x41, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x74}},
  };
  // The relative time counts down to zero at LBA -1, although this TOC puts track 1 at 1000: LBA
  // -150 gives 149 frames, 00:01:74, and -76 gives 75 frames, 00:01:00. The absolute time is LBA +
  // 150.
  for (const Case &c : cases) {
    memset(raw, 0xEE, sizeof raw);
    sector_synth_udapp_lba(SECTOR_MODE_AUTO, &toc, c.lba, 0, raw);
    std::vector<uint8_t> q = q_frame(raw);
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 10), c.q_head) << "lba " << c.lba;
    EXPECT_TRUE(subq_crc_ok(q.data())) << "lba " << c.lba;
    // Masks out Q in bit 6; P in bit 7 must be set and R to W clear in all 96 bytes.
    for (int i = 0; i < 96; i++) ASSERT_EQ(raw[CD_SECTOR_BYTES + i] & 0xBF, 0x80) << "lba " << c.lba << " byte " << i;
    uint8_t expect[CD_SECTOR_BYTES] = {};
    sector_build_mode1(c.lba + 150, expect);
    EXPECT_EQ(memcmp(raw, expect, CD_SECTOR_BYTES), 0) << "lba " << c.lba;
  }
  EXPECT_EQ(raw[12], 0x00);  // lba -76 is ABA 74
  EXPECT_EQ(raw[14], 0x74);
}

TEST(SectorTest, BeforeTrackOneOfAnAudioDiscIsSilence) {
  CdToc toc = toc_of(0, 0);
  uint8_t raw[CD_RAW_BYTES];
  sector_synth_udapp_lba(SECTOR_MODE_AUTO, &toc, -150, 0, raw);
  for (int i = 0; i < CD_SECTOR_BYTES; i++) ASSERT_EQ(raw[i], 0) << "byte " << i;
  EXPECT_EQ(q_frame(raw)[0], 0x01);
}

TEST(SectorTest, FirstLeadOutSector) {
  CdToc toc = toc_of(0, 4);
  uint8_t raw[CD_RAW_BYTES];
  sector_synth_leadout_lba(SECTOR_MODE_AUTO, &toc, 5000, raw);
  std::vector<uint8_t> q = q_frame(raw);
  // lead-out control 4 (last track data), track AA, index 01, relative 0, absolute 5150 = 01:08:50
  std::vector<uint8_t> expect = {0x41, 0xAA, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x50};
  EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 10), expect);
  EXPECT_TRUE(subq_crc_ok(q.data()));
  EXPECT_EQ(raw[15], 1);
  // 76 frames into the lead-out are one second and one frame.
  sector_synth_leadout_lba(SECTOR_MODE_AUTO, &toc, 5076, raw);
  EXPECT_EQ(q_frame(raw)[4], 0x01);  // relative 00:01:01
  EXPECT_EQ(q_frame(raw)[5], 0x01);
}

TEST(SectorTest, LeadOutModesFollowTheDiscType) {
  struct Case {
    const char *name;
    uint8_t mode, disc_type, last_control;
    uint8_t expect_mode_byte;
  } cases[] = {
      {"auto on a CD-ROM", SECTOR_MODE_AUTO, 0x00, 4, 1},
      {"auto on a CD-ROM XA", SECTOR_MODE_AUTO, 0x20, 4, 2},
      {"auto on a CD-I", SECTOR_MODE_AUTO, 0x10, 4, 2},
      {"mode 2 asked", SECTOR_MODE_2_FORM_2, 0x00, 4, 2},
      {"audio last track", SECTOR_MODE_1, 0x00, 0, 0},
  };
  // The automatic mode goes by the disc type, and an explicit mode overrides it. An audio last
  // track outranks both: the mode byte stays 0 even when mode 1 is asked for.
  for (const Case &c : cases) {
    CdToc toc = toc_of(4, c.last_control);
    toc.disc_type = c.disc_type;
    uint8_t raw[CD_RAW_BYTES];
    sector_synth_leadout_lba(c.mode, &toc, 6000, raw);
    EXPECT_EQ(raw[15], c.expect_mode_byte) << c.name;
    if (c.expect_mode_byte == 2) {
      EXPECT_EQ(raw[18], 0x20) << c.name;
      uint32_t edc = raw[2348] | raw[2349] << 8 | raw[2350] << 16 | (uint32_t)raw[2351] << 24;
      EXPECT_EQ(edc, sector_edc(raw + 16, 2332)) << c.name;
    }
  }
}

}  // namespace
