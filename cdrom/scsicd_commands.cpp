// CD-ROM drive, command set: the command table, the handlers the dispatcher calls with a complete
// command descriptor block, the Inquiry data and the mode pages.
#include <climits>
#include <cstring>

#include "cdrom/scsicd_internal.h"
#include "disc/sector.h"
#include "video/king.h"

namespace {

// Mode pages in the order Mode Sense reports them; reset copies the defaults into the current
// values. Columns per parameter: default, reported as changeable, Mode Select's write mask.
constexpr ScsicdModePage MODE_PAGE_TABLE[SCSICD_MODE_PAGE_COUNT] = {
    {0x28, 4, {{0x00, 0x00, 0xFF}, {0x00, 0x00, 0xFF}, {0x00, 0x00, 0xFF}, {0x00, 0x00, 0xFF}}, {}},
    {0x29, 1, {{0x00, 0x00, 0xFF}}, {}},
    {0x2A, 2, {{0x00, 0x00, 0xFF}, {0x11, 0x00, 0xFF}}, {}},
    {0x2B, 1, {{0x00, 0x00, 0xFF}}, {}},
    {0x0E,
     14,
     {{0x04, 0x04, 0x04}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x01, 0x01},
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x01, 0x01, 0x03}, {0xFF, 0x00, 0x00},
      {0x02, 0x02, 0x03}, {0xFF, 0x00, 0x00}, {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00},
      {0x00, 0x00, 0x00}, {0x00, 0x00, 0x00}},
     {}},
};

// Sense triples (key, ASC, ASCQ) of the commands.
constexpr uint8_t KEY_MEDIUM_ERROR = 3, KEY_ILLEGAL_REQUEST = 5;
// ASC_END_BEFORE_START is also what Get Dir Info answers for an unknown track or point, not just a
// reversed MSF range.
constexpr uint8_t ASC_END_BEFORE_START = 0x21, ASC_INVALID_FIELD = 0x22;
constexpr uint8_t ASC_ADDRESS_OUT_OF_RANGE = 0x25, ASC_NOT_SUPPORTED = 0x27;
constexpr uint8_t ASC_AUDIO_STOPPED = 0x2C;
constexpr uint8_t ASC_PLAY_IN_DATA_TRACK = 0x1C, ASC_READ_OF_AUDIO = 0x1D;
constexpr uint8_t ASC_ZERO_LENGTH_AT_LEADOUT = 0x16;
constexpr uint8_t ASC_UNRECOVERED_READ = 0x11, ASCQ_NOT_DATA = 0x05;

// A fixed ceiling on the address a Read Capacity request may name, independent of the disc; the
// reply itself is worked out from the lead-out.
constexpr int32_t CAPACITY_LAST_LBA = 393065;
// On the wire the lead-out goes by this number, but the table keeps it at CD_LEADOUT_ENTRY, so
// Read TOC translates in both directions.
constexpr uint8_t LEADOUT_TRACK_NUMBER = 0xAA;

// Byte 4 counts the bytes that follow it: 36 - 5 = 31 = 0x1F. Change it together with the array
// size. The text fields are padded with spaces and have no terminator.
const uint8_t INQUIRY_DATA[36] = {0x05, 0x80, 0x02, 0x00, 0x1F, 0x00, 0x00, 0x00,
                                  'N',  'E',  'C',  ' ',  ' ',  ' ',  ' ',  ' ',
                                  'C',  'D',  '-',  'R',  'O',  'M',  ' ',  'D',
                                  'R',  'I',  'V',  'E',  ':',  'F',  'X',  ' ',
                                  '1',  '.',  '0',  ' '};

uint32_t be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
// Command fields are big-endian. Each byte is widened to unsigned before the shift, because p[0]
// << 24 as a plain int could run into the sign bit.
uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void put_be16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
// Does not reject bad digits: 0x45 gives 45, but 0x1F gives 10 + 15 = 25. Callers that must refuse
// such input test bcd_valid as well.
int32_t bcd_to_int(uint8_t v) { return (v >> 4) * 10 + (v & 0x0F); }
bool bcd_valid(uint8_t v) { return (v >> 4) <= 9 && (v & 0x0F) <= 9; }

const CdToc &toc() { return scsicd.toc; }
// The lead-out has a slot of its own in the table; it is not stored at last_track + 1.
int32_t leadout_lba() { return toc().tracks[CD_LEADOUT_ENTRY].lba; }
int32_t first_track_lba() { return toc().tracks[toc().first_track].lba; }
bool track_in_range(int32_t t) { return t >= toc().first_track && t <= toc().last_track; }
// Bit 2 of the control nibble marks a data track; the other control bits do not matter here.
bool is_data_track(int t) { return (toc().tracks[t].control & 4) != 0; }

// The last valid entry at or below the address, stopping at the first one above it; 0 for none.
int track_search(int32_t lba) {
  int found = 0;
  // The lead-out entry is part of the search, so when it is valid an address at or past it yields
  // CD_LEADOUT_ENTRY rather than the last track.
  for (int t = 1; t <= CD_LEADOUT_ENTRY; t++) {
    if (!toc().tracks[t].valid) continue;
    // Stopping here relies on the valid entries rising in address with their index.
    if (toc().tracks[t].lba > lba) break;
    found = t;
  }
  return found;
}

void good() { scsicd_send_status(SCSICD_STATUS_GOOD, 0); }
// Ends the command with a sense triple. Handlers write "return fail(...)" or "return good()" so
// that nothing after a finished command can run and answer it twice.
void fail(uint8_t key, uint8_t asc, uint8_t ascq = 0) { scsicd_command_error(key, asc, ascq); }
void invalid_field() { fail(KEY_ILLEGAL_REQUEST, ASC_INVALID_FIELD); }
void out_of_range() { fail(KEY_ILLEGAL_REQUEST, ASC_ADDRESS_OUT_OF_RANGE); }

// Sends the first min(length, allocation) bytes of a reply.
void reply(const uint8_t *data, uint32_t length, uint32_t allocation) {
  // An allocation shorter than the reply is not an error; the tail is just dropped. Length fields
  // inside the data are filled in beforehand and are not adjusted here.
  const uint32_t n = length < allocation ? length : allocation;
  scsicd_fifo_push(data, n);
  scsicd_begin_data_in();
}

void stop_cdda() { scsicd.cdda.CDDAStatus = CDDA_STOPPED; }

// MSF of a sector count as plain numbers: minute without wrap.
void put_plain_msf(uint8_t *p, int32_t count) {
  // A minute holds 60 * 75 = 4500 sectors. A count of 10000 gives minute 2, then 1000 left over,
  // which is second 13 and frame 25. Negative counts become 0:0:0.
  if (count < 0) count = 0;
  p[0] = uint8_t(count / 4500);
  p[1] = uint8_t(count % 4500 / 75);
  p[2] = uint8_t(count % 75);
}

// ---- Commands without data ----

void command_good(const uint8_t *) { good(); }
void command_not_supported(const uint8_t *) { fail(KEY_ILLEGAL_REQUEST, ASC_NOT_SUPPORTED); }

// The pending sense goes out once, whatever the allocation length asks for.
void request_sense(const uint8_t *) {
  // Byte 7 holds the number of bytes after it: 18 - 8 = 10 = 0x0A.
  const uint8_t data[18] = {0x70, 0, scsicd.key_pending, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0,
                            scsicd.asc_pending, scsicd.ascq_pending, scsicd.fru_pending, 0, 0, 0};
  // The array above already holds copies, so clearing now cannot blank this reply. A second
  // request with no failure in between reports zeros.
  scsicd.key_pending = scsicd.asc_pending = scsicd.ascq_pending = scsicd.fru_pending = 0;
  reply(data, sizeof data, sizeof data);
}

void inquiry(const uint8_t *cdb) {
  // A zero allocation length is a valid request for nothing: it gets GOOD with no data phase.
  // Other handlers with an allocation field follow the same rule.
  if (!cdb[4]) return good();
  reply(INQUIRY_DATA, sizeof INQUIRY_DATA, cdb[4]);
}

// ---- Mode pages ----

void mode_select_6(const uint8_t *cdb) {
  if (!cdb[4]) return good();
  // Just opens the transfer for the announced byte count. The parameters have not arrived yet, so
  // nothing can be checked or stored at this point.
  scsicd_begin_data_out(cdb[4]);
}

void mode_sense_6(const uint8_t *cdb) {
  const bool dbd = cdb[1] & 0x08;
  // The top two bits select which values to report: 0 current, 1 changeable, 2 default. The low
  // six select the page, with 0x3F meaning all of them.
  const uint8_t pc = cdb[2] >> 6, code = cdb[2] & 0x3F;
  const uint32_t allocation = cdb[4];
  if (!allocation) return good();
  // Value 3 asks for saved values, and the page records have no such column.
  if (pc == 3) return invalid_field();
  if (code == 0) {
    if (dbd || pc) return invalid_field();
    static const uint8_t page_zero[10] = {0x09, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x0F};
    return reply(page_zero, sizeof page_zero, allocation);
  }
  // Sized for the header, the block descriptor and all pages at their longest, so a 0x3F request
  // cannot overrun it. It follows the page constants when pages are added.
  uint8_t data[4 + 8 + SCSICD_MODE_PAGE_COUNT * (2 + SCSICD_MODE_PAGE_MAX_PARAMS)] = {};
  uint32_t n = 4;
  if (!dbd) {
    // The last three bytes are the block length: 0x000800 = 2048 bytes.
    static const uint8_t block_descriptor[8] = {0, 0, 0, 0x6E, 0, 0, 0x08, 0};
    std::memcpy(data + n, block_descriptor, sizeof block_descriptor);
    // Tells the initiator how many descriptor bytes precede the pages. It stays 0 when the request
    // disables the descriptor, and the pages then start at byte 4.
    data[3] = 8;
    n += 8;
  }
  bool matched = false;
  for (const ScsicdModePage &page : scsicd.mode_pages) {
    if (code != 0x3F && page.code != code) continue;
    matched = true;
    data[n++] = page.code;
    data[n++] = page.param_count;
    for (int i = 0; i < page.param_count; i++)
      data[n++] = pc == 0 ? page.current[i] : pc == 1 ? page.param[i].changeable
                                                      : page.param[i].default_value;
  }
  if (!matched) return invalid_field();
  // The cut to the allocation comes before the length byte is written, so that byte describes what
  // is really sent, less itself. Page 0x29 with the descriptor is 4 + 8 + 2 + 1 = 15 bytes and
  // reports 14; with an allocation of 4 it reports 3.
  const uint32_t sent = n < allocation ? n : allocation;
  data[0] = uint8_t(sent - 1);
  reply(data, sent, sent);
}

// ---- Capacity, prefetch, seek ----

void read_capacity(const uint8_t *cdb) {
  const int32_t lba = int32_t(be32(cdb + 2));
  const bool pmi = cdb[8] & 1;
  // The address is read as signed, so one with its top bit set turns negative and is refused here.
  if (lba < 0 || lba > CAPACITY_LAST_LBA) return out_of_range();
  int32_t last = leadout_lba() - 1;
  // With this bit set the reply is the last sector before the disc changes between audio and data,
  // not the last of the disc. With audio track 1 at 0 and data track 2 at 3000, address 100 finds
  // track 1, sees track 2 differ and answers 2999. If no later track differs, the lead-out value
  // stands.
  if (pmi && lba < leadout_lba()) {
    // Ahead of the first track there is no entry to compare, so the area counts as ending right
    // before that track.
    if (lba < first_track_lba()) {
      last = first_track_lba() - 1;
    } else {
      const int t = track_search(lba);
      // The test of t skips the walk when the search found no entry; entry 0 is never compared.
      for (int u = t + 1; t && u <= toc().last_track; u++) {
        if (toc().tracks[u].valid && is_data_track(u) != is_data_track(t)) {
          last = toc().tracks[u].lba - 1;
          break;
        }
      }
    }
  }
  // The second word is the block size, 0x800 = 2048. The first is filled in below with the last
  // address, not with a sector count.
  uint8_t data[8] = {0, 0, 0, 0, 0x00, 0x00, 0x08, 0x00};
  put_be32(data, uint32_t(last));
  // Even this query ends audio playback, unlike Read TOC or Read Subchannel.
  stop_cdda();
  reply(data, sizeof data, sizeof data);
}

// Checks the address and reports success. No sector is loaded, and audio playback carries on.
void prefetch(const uint8_t *cdb) {
  const int32_t lba = int32_t(be32(cdb + 2));
  if (lba >= leadout_lba()) return out_of_range();
  good();
}

void seek_to(int32_t lba) {
  if (lba >= leadout_lba()) return out_of_range();
  stop_cdda();
  const bool model = scsicd_pcfx_model_applies();
  if (model && scsicd_seek_delay_enabled()) {
    // The travel time depends on where the head is now, so it must be worked out before
    // pcfx_head_pos is changed.
    const double t = scsicd_seek_time_ms(int32_t(scsicd.pcfx_head_pos), lba);
    scsicd.PCFXAudioDelay = 0;
    const int32_t c = scsicd_ms_to_cycles(t);
    // A seek that takes time sends no status here. GOOD (status and message 0) is stored along
    // with the target, and the head position is marked pending instead of being updated, so the
    // command stays open while PCFXSeekTimer counts. A seek that rounds to zero cycles moves the
    // head and finishes at once.
    if (c > 0) {
      scsicd.PCFXSeekTarget = lba;
      scsicd.PCFXDelayedStatus = scsicd.PCFXDelayedMessage = 0;
      scsicd.PCFXSeekTimer = c;
      scsicd.PCFXHasDelayedStatus = scsicd.PCFXHasPendingHeadPos = true;
      return;
    }
    scsicd.pcfx_head_pos = uint32_t(lba);
    return good();
  }
  if (model) scsicd.pcfx_head_pos = uint32_t(lba);
  good();
}

// The six-byte form carries 5 + 8 + 8 = 21 address bits, at most 0x1FFFFF, so it cannot become
// negative as the ten-byte form can.
void seek_6(const uint8_t *cdb) { seek_to(int32_t((cdb[1] & 0x1F) << 16 | cdb[2] << 8 | cdb[3])); }
void seek_10(const uint8_t *cdb) { seek_to(int32_t(be32(cdb + 2))); }

// ---- Reads ----

void read_common(int32_t lba, uint32_t count) {
  // The lead-out address itself passes, so that a zero-length read there can get its own error
  // below. An address above -150 but below the first valid entry passes too, and is then refused
  // because the search returns 0.
  if (lba > leadout_lba() || lba < -150) return out_of_range();
  const int t = track_search(lba);
  if (!t) return out_of_range();
  if (!is_data_track(t)) return fail(KEY_MEDIUM_ERROR, ASC_READ_OF_AUDIO);
  stop_cdda();
  // A zero-length read positions the read engine without starting it: the count and timer are
  // cleared and GOOD goes out immediately.
  if (count == 0) {
    if (lba == leadout_lba()) return fail(KEY_MEDIUM_ERROR, ASC_ZERO_LENGTH_AT_LEADOUT);
    scsicd.SectorAddr = uint32_t(lba);
    scsicd.SectorCount = 0;
    scsicd.CDReadTimer = 0;
    return good();
  }
  // From here on the handler sends no status. It leaves the address, count and timer for the read
  // engine, which carries the command on.
  scsicd.SectorCount = count;
  scsicd.SectorAddr = uint32_t(lba);
  king_clear_pio_read_seen();
  cdif_hint_read(scsicd.disc, lba);
  // Kept in 64 bits because the seek time is added to the first sector's time; the sum is capped
  // at INT_MAX before it goes into the 32-bit timer.
  int64_t timer = scsicd_first_sector_cycles();
  if (scsicd_pcfx_model_applies())
    timer += scsicd_ms_to_cycles(scsicd_seek_time_ms(int32_t(scsicd.pcfx_head_pos), lba));
  scsicd.CDReadTimer = int32_t(timer > INT_MAX ? INT_MAX : timer);
}

void read_6(const uint8_t *cdb) {
  // In the six-byte form a length of 0 means 256 sectors. The ten- and twelve-byte forms pass 0
  // through as a real zero-length read.
  read_common(int32_t((cdb[1] & 0x1F) << 16 | cdb[2] << 8 | cdb[3]), cdb[4] ? cdb[4] : 256);
}
void read_10(const uint8_t *cdb) { read_common(int32_t(be32(cdb + 2)), be16(cdb + 7)); }
void read_12(const uint8_t *cdb) { read_common(int32_t(be32(cdb + 2)), be32(cdb + 6)); }

void read_header(const uint8_t *cdb) {
  const int32_t lba = int32_t(be32(cdb + 2));
  const uint32_t allocation = be16(cdb + 7);
  const bool msf = cdb[1] & 0x02;
  if (!allocation) return good();
  if (lba >= leadout_lba() || lba < first_track_lba()) return invalid_field();
  uint8_t raw[CD_RAW_BYTES];
  cdif_read_raw(scsicd.disc, raw, lba);
  // Judges the sector actually read, not the track's control bits, since the reply is built from
  // the header inside that sector.
  if (!cdif_sector_is_data(scsicd.disc, raw)) {
    scsicd_fifo_clear();
    scsicd.data_transfer_done = false;
    return fail(KEY_MEDIUM_ERROR, ASC_UNRECOVERED_READ, ASCQ_NOT_DATA);
  }
  stop_cdda();
  // Raw bytes 12 to 14 are the sector's own address as BCD minute, second and frame, and byte 15
  // is its mode.
  uint8_t data[8] = {raw[15], 0, 0, 0, 0, 0, 0, 0};
  const int32_t m = bcd_to_int(raw[12]), s = bcd_to_int(raw[13]), f = bcd_to_int(raw[14]);
  if (msf) {
    data[5] = uint8_t(m);
    data[6] = uint8_t(s);
    data[7] = uint8_t(f);
  } else {
    // MSF time runs 150 frames ahead of the LBA: a header of 00:02:16 gives 2 * 75 + 16 - 150 =
    // 16.
    put_be32(data + 4, uint32_t(m * 4500 + s * 75 + f - 150));
  }
  reply(data, sizeof data, sizeof data);
}

// ---- Table of contents and subchannel ----

void read_toc(const uint8_t *cdb) {
  const bool msf = cdb[1] & 0x02;
  const uint32_t allocation = be16(cdb + 7);
  if (!allocation) return good();
  // Apart from the MSF bit, the starting track and the allocation length, the descriptor must be
  // zero, or the request is refused.
  if ((cdb[1] & ~0x02) || cdb[2] || cdb[3] || cdb[4] || cdb[5] || cdb[9]) return invalid_field();
  int first = cdb[6];
  // A counting position just past the last track, not a table index; the loop maps it to
  // CD_LEADOUT_ENTRY. The lead-out is thus sent last, whatever the starting track.
  const int leadout_index = toc().last_track + 1;
  if (first == 0) first = 1;
  if (first == LEADOUT_TRACK_NUMBER) first = leadout_index;
  else if (first > toc().last_track) return invalid_field();
  uint8_t data[4 + 8 * 101] = {};
  uint32_t n = 4;
  for (int t = first; t <= leadout_index; t++) {
    const bool is_leadout = t == leadout_index;
    const CdTocTrack &e = toc().tracks[is_leadout ? CD_LEADOUT_ENTRY : t];
    uint8_t *p = data + n;
    // ADR goes in the high nibble and control in the low one, the reverse of the order in raw Q
    // data.
    p[1] = uint8_t(e.adr << 4 | e.control);
    p[2] = is_leadout ? LEADOUT_TRACK_NUMBER : uint8_t(t);
    // The MSF form adds the 150-frame offset, so LBA 0 is sent as 0:2:0, in plain binary rather
    // than BCD.
    if (msf)
      put_plain_msf(p + 5, e.lba + 150);
    else
      put_be32(p + 4, uint32_t(e.lba));
    n += 8;
  }
  // The length leaves out its own two bytes: one track plus the lead-out is 4 + 16 = 20 bytes and
  // reports 18. It keeps the full value even when the allocation cuts the reply, so the initiator
  // can ask again with enough room.
  put_be16(data, n - 2);
  data[2] = toc().first_track;
  data[3] = toc().last_track;
  reply(data, n, allocation);
}

uint8_t audio_status_code() {
  switch (scsicd.cdda.CDDAStatus) {
    case CDDA_PLAYING:
    case CDDA_SCANNING: return 0x11;
    case CDDA_PAUSED: return 0x12;
    // A drive that has not played anything reports the same code as one whose playback has ended,
    // because both are CDDA_STOPPED.
    default: return 0x13;
  }
}

void read_subchannel(const uint8_t *cdb) {
  const bool subq = cdb[2] & 0x40, msf = cdb[1] & 0x02;
  const uint8_t format = cdb[3], track = cdb[6];
  const uint32_t allocation = be16(cdb + 7);
  if (!allocation) return good();
  // Only format 3 names a track, so the track byte is checked for that format alone.
  if (format > 3 || (format == 3 && !track_in_range(track))) return invalid_field();
  uint8_t data[48] = {0, audio_status_code(), 0, 0};
  uint32_t n = 4;
  if (subq) {
    const uint8_t *q = scsicd.SubQBufs[1];
    data[4] = format;
    // Q data has control in the high nibble and ADR in the low one; the reply wants them swapped,
    // so 0x41 becomes 0x14.
    const uint8_t adr_control = uint8_t(q[0] << 4 | q[0] >> 4);
    if (format <= 1) {
      data[5] = adr_control;
      data[6] = q[1];
      data[7] = q[2];
      const int32_t am = bcd_to_int(q[7]), as = bcd_to_int(q[8]), af = bcd_to_int(q[9]);
      const int32_t rm = bcd_to_int(q[3]), rs = bcd_to_int(q[4]), rf = bcd_to_int(q[5]);
      if (msf) {
        data[9] = uint8_t(am), data[10] = uint8_t(as), data[11] = uint8_t(af);
        data[13] = uint8_t(rm), data[14] = uint8_t(rs), data[15] = uint8_t(rf);
      } else {
        put_be32(data + 8, uint32_t(am * 4500 + as * 75 + af - 150));
        // The relative time counts from the track's start, so no 150 is taken off as it is for the
        // absolute address above. The mask keeps it to 24 bits.
        put_be32(data + 12, uint32_t(rm * 4500 + rs * 75 + rf) & 0xFFFFFF);
      }
      // Format 0 returns 48 bytes, but those past the position block stay zero.
      n = format == 1 ? 16 : 48;
    } else {
      if (format == 3) {
        data[5] = adr_control;
        data[6] = track;
      }
      // Formats 2 and 3 return a block whose valid flag and code bytes remain zero, which tells
      // the initiator that no code was found.
      n = 24;
    }
  }
  // Counts what follows the four-byte header: 12, 44 or 20 with Q data, 0 without.
  put_be16(data + 2, n - 4);
  reply(data, n, allocation);
}

// ---- Audio ----

void start_play(uint32_t start, uint32_t length, uint8_t status, uint8_t mode) {
  // The end is exclusive: start 1000 with length 75 stops before sector 1075.
  scsicd.read_sec_end = start + length;
  scsicd.cdda.CDDAReadPos = SCSICD_CDDA_SAMPLES;
  scsicd.read_sec_start = scsicd.read_sec = start;
  scsicd.cdda.CDDAStatus = status;
  scsicd.cdda.PlayMode = mode;
  // No status is sent in this function. Callers return straight after it and must not add a good()
  // of their own.
  scsicd_audio_start_delay(int32_t(start));
}

void play_common(int32_t start, int64_t length, uint8_t status, uint8_t mode) {
  // The lead-out is accepted as a start here, while the track-relative commands refuse it.
  if (start > leadout_lba() || start < first_track_lba()) return invalid_field();
  // Zero length succeeds before any playback state is touched, so audio already playing goes on.
  if (length == 0) return good();
  const int t = track_search(start);
  if (is_data_track(t)) return fail(KEY_MEDIUM_ERROR, ASC_PLAY_IN_DATA_TRACK);
  // There is no sector to fetch ahead when the start is the lead-out itself.
  if (start < leadout_lba()) cdif_hint_read(scsicd.disc, start);
  start_play(uint32_t(start), uint32_t(length), status, mode);
}

void play_relative_common(int64_t start, int64_t length) {
  // The start arrives in 64 bits because it is a sum of two addresses. This check must come before
  // the narrowing to int32_t below, which it makes lossless.
  if (start >= leadout_lba() || start < first_track_lba()) return invalid_field();
  if (length == 0) return good();
  if (is_data_track(track_search(int32_t(start))))
    return fail(KEY_MEDIUM_ERROR, ASC_PLAY_IN_DATA_TRACK);
  start_play(uint32_t(start), uint32_t(length), CDDA_PLAYING, CDDA_MODE_STOP);
}

void play_audio_10(const uint8_t *cdb) {
  play_common(int32_t(be32(cdb + 2)), be16(cdb + 7), CDDA_PLAYING, CDDA_MODE_STOP);
}
void play_audio_12(const uint8_t *cdb) {
  play_common(int32_t(be32(cdb + 2)), be32(cdb + 6), CDDA_PLAYING, CDDA_MODE_STOP);
}

// The end track names a table-of-contents entry; only entries the disc holds are taken (a
// track number past them would index the table outside what it describes).
void play_audio_track_index(const uint8_t *cdb) {
  // The track bytes alone decide the range; the index bytes of the descriptor are not read.
  // Playback ends where the end track begins, so 2 to 4 plays tracks 2 and 3, and equal tracks
  // give length 0 and plain GOOD.
  const int start_track = cdb[4], end_track = cdb[7];
  if (!track_in_range(start_track)) return invalid_field();
  if (end_track < 1 || end_track > CD_LEADOUT_ENTRY || !toc().tracks[end_track].valid)
    return invalid_field();
  const int32_t start = toc().tracks[start_track].lba;
  play_common(start, int64_t(toc().tracks[end_track].lba) - start, CDDA_PLAYING, CDDA_MODE_STOP);
}

void play_audio_msf(const uint8_t *cdb) {
  // Times in this command are plain binary, unlike the BCD of the drive's own commands: 0, 2, 0
  // gives 150 - 150 = LBA 0.
  const int32_t start = cdb[3] * 4500 + cdb[4] * 75 + cdb[5] - 150;
  const int32_t end = cdb[6] * 4500 + cdb[7] * 75 + cdb[8] - 150;
  if (start < 0 || end < 0 || start >= leadout_lba()) return out_of_range();
  if (end == start) return good();
  if (end < start) return fail(KEY_ILLEGAL_REQUEST, ASC_END_BEFORE_START);
  start_play(uint32_t(start), uint32_t(end - start), CDDA_PLAYING, CDDA_MODE_STOP);
}

void play_track_relative(int32_t relative, int track, int64_t length) {
  if (!track_in_range(track)) return invalid_field();
  // The relative address is signed and may point before the track's start. Widening it first keeps
  // the addition from overflowing.
  play_relative_common(int64_t(relative) + toc().tracks[track].lba, length);
}
void play_track_relative_10(const uint8_t *cdb) {
  play_track_relative(int32_t(be32(cdb + 2)), cdb[6], be16(cdb + 7));
}
void play_track_relative_12(const uint8_t *cdb) {
  play_track_relative(int32_t(be32(cdb + 2)), cdb[10], be32(cdb + 6));
}

void pause_resume(const uint8_t *cdb) {
  if (scsicd.cdda.CDDAStatus == CDDA_STOPPED)
    return fail(KEY_ILLEGAL_REQUEST, ASC_AUDIO_STOPPED);
  // Either value of the bit replaces a running scan: the state becomes playing or paused.
  scsicd.cdda.CDDAStatus = (cdb[8] & 1) ? CDDA_PLAYING : CDDA_PAUSED;
  good();
}

// ---- The drive's own commands ----

// The address of 0xD2, 0xD8 and 0xD9 by the type in byte 9: an LBA, a BCD MSF or a BCD track.
enum AddressResult { ADDRESS_OK, ADDRESS_INVALID, ADDRESS_OUT_OF_RANGE };

// With checked set, malformed input is refused. Without it, BCD digits are converted as they come
// and an unknown address type means LBA 0; Scan uses this lenient form.
AddressResult pcfx_address(const uint8_t *cdb, bool checked, int32_t *lba) {
  switch (cdb[9] & 0xC0) {
    case 0x00: *lba = cdb[3] << 16 | cdb[4] << 8 | cdb[5]; return ADDRESS_OK;
    case 0x40:
      if (checked && !(bcd_valid(cdb[2]) && bcd_valid(cdb[3]) && bcd_valid(cdb[4])))
        return ADDRESS_INVALID;
      *lba = bcd_to_int(cdb[2]) * 4500 + bcd_to_int(cdb[3]) * 75 + bcd_to_int(cdb[4]) - 150;
      return ADDRESS_OK;
    case 0x80: {
      if (checked && !bcd_valid(cdb[2])) return ADDRESS_INVALID;
      const int track = bcd_to_int(cdb[2]);
      if (checked) {
        if (track == 0) return ADDRESS_INVALID;
        // The number right after the last track stands for the lead-out: on a 12-track disc, BCD
        // 13 gives the lead-out address and 14 is out of range.
        if (track == toc().last_track + 1) {
          *lba = leadout_lba();
          return ADDRESS_OK;
        }
        if (track > toc().last_track + 1) return ADDRESS_OUT_OF_RANGE;
      } else if (track < 1 || track > CD_LEADOUT_ENTRY || !toc().tracks[track].valid) {
        return ADDRESS_INVALID;  // only tracks the table of contents holds are looked up
      }
      *lba = toc().tracks[track].lba;
      return ADDRESS_OK;
    }
    default:
      if (checked) return ADDRESS_INVALID;
      *lba = 0;
      return ADDRESS_OK;
  }
}

// On false the error status has already been sent, so the caller must return without answering
// again.
bool address_or_fail(const uint8_t *cdb, bool checked, int32_t *lba) {
  switch (pcfx_address(cdb, checked, lba)) {
    case ADDRESS_OK: return true;
    case ADDRESS_INVALID: invalid_field(); return false;
    default: out_of_range(); return false;
  }
}

void scan(const uint8_t *cdb) {
  int32_t lba;
  if (!address_or_fail(cdb, false, &lba)) return;
  // The end address and mode are stored even if no scan starts. Mode 0, or a stopped player,
  // leaves the playback state alone and still gets GOOD.
  scsicd.cdda.scan_sec_end = uint32_t(lba);
  scsicd.cdda.ScanMode = cdb[1] & 3;
  if (scsicd.cdda.CDDAStatus != CDDA_STOPPED && scsicd.cdda.ScanMode)
    scsicd.cdda.CDDAStatus = CDDA_SCANNING;
  good();
}

void set_playback_start(const uint8_t *cdb) {
  int32_t lba;
  if (!address_or_fail(cdb, true, &lba)) return;
  // Bit 0 chooses between playing at once and waiting paused in silent mode. Either way the range
  // runs to the lead-out until 0xD9 sets another end.
  if (cdb[1] & 1)
    play_common(lba, int64_t(leadout_lba()) - lba, CDDA_PLAYING, CDDA_MODE_STOP);
  else
    play_common(lba, int64_t(leadout_lba()) - lba, CDDA_PAUSED, CDDA_MODE_SILENT);
}

void set_playback_end(const uint8_t *cdb) {
  if (scsicd.cdda.CDDAStatus == CDDA_STOPPED)
    return fail(KEY_ILLEGAL_REQUEST, ASC_AUDIO_STOPPED);
  int32_t lba;
  // The address is resolved before anything is changed, so a bad one leaves mode, state and end
  // position as they were.
  if (!address_or_fail(cdb, true, &lba)) return;
  const uint8_t mode = cdb[1] & 7;
  scsicd.cdda.PlayMode = mode == 0 ? CDDA_MODE_SILENT : mode == 4 ? CDDA_MODE_REPEAT : CDDA_MODE_STOP;
  // Setting the end also starts the sound: a range left paused by 0xD8 begins to play here.
  scsicd.cdda.CDDAStatus = CDDA_PLAYING;
  scsicd.read_sec_end = uint32_t(lba);
  good();
}

void pause(const uint8_t *) {
  if (scsicd.cdda.CDDAStatus == CDDA_STOPPED)
    return fail(KEY_ILLEGAL_REQUEST, ASC_AUDIO_STOPPED);
  scsicd.cdda.CDDAStatus = CDDA_PAUSED;
  good();
}

void read_subchannel_q(const uint8_t *cdb) {
  if (!cdb[1]) return good();
  const uint8_t *q = scsicd.SubQBufs[1];
  uint8_t status;
  switch (scsicd.cdda.CDDAStatus) {
    case CDDA_PLAYING:
    case CDDA_SCANNING: status = 0; break;
    case CDDA_PAUSED: status = 2; break;
    default: status = 3; break;
  }
  // The Q bytes go out as they are, still in BCD and with control in the high nibble, unlike Read
  // Subchannel. q[6], the filler between relative and absolute time, is left out.
  const uint8_t data[10] = {status, q[0], q[1], q[2], q[3], q[4], q[5], q[7], q[8], q[9]};
  reply(data, sizeof data, cdb[1]);
}

// One raw table-of-contents entry: times in BCD, relative + 150 and LBA + 150.
void toc_point(uint8_t *p, uint8_t control, uint8_t point, int32_t relative, int32_t lba) {
  p[0] = uint8_t(control << 4);
  p[1] = 0;
  p[2] = point;
  // Both times get 150 added, so a caller that wants a frame count of n passes n - 150.
  sector_msf_bcd(relative + 150, p + 3);
  p[6] = 0;
  sector_msf_bcd(lba + 150, p + 7);
}

void get_dir_info(const uint8_t *cdb) {
  // Room for the length word, the three lead-in points and 99 tracks at ten bytes each.
  // Zero-filling matters, as several replies send bytes that are never written.
  uint8_t data[2 + 30 + 10 * 99] = {};
  uint32_t n = 0;
  switch (cdb[1] & 3) {
    case 0:
      data[0] = sector_bcd(toc().first_track);
      data[1] = sector_bcd(toc().last_track);
      n = 4;
      break;
    case 1:
      sector_msf_bcd(leadout_lba() + 150, data);
      n = 4;
      break;
    case 2: {
      const int track = bcd_to_int(cdb[2]);
      // The conversion above may yield nonsense for bad BCD, but the result is not used as an
      // index until both tests have passed.
      if (!bcd_valid(cdb[2]) || !track_in_range(track))
        return fail(KEY_ILLEGAL_REQUEST, ASC_END_BEFORE_START);
      sector_msf_bcd(toc().tracks[track].lba + 150, data);
      data[3] = toc().tracks[track].control;
      n = 4;
      break;
    }
    default: {
      const int first = toc().first_track, last = toc().last_track;
      const uint8_t first_control = toc().tracks[first].control;
      const uint8_t last_control = toc().tracks[last].control;
      const CdTocTrack &leadout = toc().tracks[CD_LEADOUT_ENTRY];
      uint8_t *p = data + 2;
      switch (cdb[2]) {
        case 0x00:
          p[0] = uint8_t(first_control << 4), p[2] = 0xA0, p[7] = sector_bcd(first);
          p += 10;
          // The last track number is passed as a time so that it lands in the minute byte: for
          // track 12, 12 * 4500 - 150 + 150 = 54000 frames, or 12:00:00 in BCD. The -149 makes the
          // relative time frame 1.
          toc_point(p, last_control, 0xA1, -149, last * 4500 - 150);
          p += 10;
          toc_point(p, leadout.control, 0xA2, -148, leadout.lba);
          p += 10;
          // The relative times continue the count of the points before: A0, A1 and A2 have 0, 1
          // and 2, so the first track gets 3 - 150 + 150 = 3. The second bound keeps the loop off
          // the lead-out entry.
          for (int t = first; t <= last && t < CD_LEADOUT_ENTRY; t++, p += 10)
            toc_point(p, toc().tracks[t].control, sector_bcd(t), t - first + 3 - 150,
                      toc().tracks[t].lba);
          break;
        case 0xA0:
          p[0] = uint8_t(first_control << 4), p[2] = 0xA0, p[7] = sector_bcd(first);
          p += 10;
          break;
        case 0xA1:
          toc_point(p, last_control, 0xA1, -150, last * 4500 - 150);
          p += 10;
          break;
        case 0xA2:
          toc_point(p, leadout.control, 0xA2, -150, leadout.lba);
          p += 10;
          break;
        // Sends two entries of zeros, relying on the cleared buffer.
        case 0xB0: p += 20; break;
        default: return fail(KEY_ILLEGAL_REQUEST, ASC_END_BEFORE_START);
      }
      n = uint32_t(p - data);
      // The length word excludes itself: a single point makes n = 12 and reports 10.
      put_be16(data, n - 2);
      break;
    }
  }
  reply(data, n, n);
}

// Marks commands that need a disc. The marked handlers read the table of contents without testing
// for a disc themselves, so a new one that does so needs the flag too.
constexpr uint8_t M = SCSICD_NEEDS_MEDIUM;
constexpr ScsicdCommand COMMAND_TABLE[] = {
    {0x00, M, command_good, "Test Unit Ready"},
    {0x01, 0, command_good, "Rezero Unit"},
    {0x03, 0, request_sense, "Request Sense"},
    {0x08, M, read_6, "Read(6)"},
    {0x0B, M, seek_6, "Seek(6)"},
    {0x0D, 0, command_good, "No Operation"},
    {0x12, 0, inquiry, "Inquiry"},
    {0x15, 0, mode_select_6, "Mode Select(6)"},
    {0x1A, 0, mode_sense_6, "Mode Sense(6)"},
    {0x1B, M, command_good, "Start/Stop Unit"},
    {0x1E, 0, command_not_supported, "Prevent/Allow Media Removal"},
    {0x25, M, read_capacity, "Read CD-ROM Capacity"},
    {0x28, M, read_10, "Read(10)"},
    {0x2B, M, seek_10, "Seek(10)"},
    {0x34, M, prefetch, "Prefetch"},
    {0x42, M, read_subchannel, "Read Subchannel"},
    {0x43, M, read_toc, "Read TOC"},
    {0x44, M, read_header, "Read Header"},
    {0x45, M, play_audio_10, "Play Audio(10)"},
    {0x47, M, play_audio_msf, "Play Audio MSF"},
    {0x48, M, play_audio_track_index, "Play Audio Track Index"},
    {0x49, M, play_track_relative_10, "Play Audio Track Relative(10)"},
    {0x4B, M, pause_resume, "Pause/Resume"},
    {0xA5, M, play_audio_12, "Play Audio(12)"},
    {0xA8, M, read_12, "Read(12)"},
    {0xA9, M, play_track_relative_12, "Play Audio Track Relative(12)"},
    {0xD2, M, scan, "Scan"},
    {0xD8, M, set_playback_start, "Set Audio Playback Start Position"},
    {0xD9, M, set_playback_end, "Set Audio Playback End Position"},
    {0xDA, M, pause, "Pause"},
    {0xDB, M, command_good, "Set Stop Time"},
    {0xDC, M, command_not_supported, "Eject"},
    {0xDD, M, read_subchannel_q, "Read Subchannel Q"},
    {0xDE, M, get_dir_info, "Get Dir Info"},
};

}  // namespace

// Returns null for an opcode outside the table. The result points into constant data, so it stays
// valid and must not be freed.
const ScsicdCommand *scsicd_find_command(uint8_t opcode) {
  for (const ScsicdCommand &command : COMMAND_TABLE)
    if (command.opcode == opcode) return &command;
  return nullptr;
}

void scsicd_mode_pages_reset() {
  for (int i = 0; i < SCSICD_MODE_PAGE_COUNT; i++) {
    ScsicdModePage &page = scsicd.mode_pages[i];
    // Copying the whole record first also zeroes the current values beyond param_count; the loop
    // then fills in the defaults.
    page = MODE_PAGE_TABLE[i];
    for (int p = 0; p < page.param_count; p++) page.current[p] = page.param[p].default_value;
  }
}

// Gives the live page, not a copy, so changes to its current values show up in the next Mode
// Sense. Null means the drive has no such page.
ScsicdModePage *scsicd_find_mode_page(uint8_t code) {
  for (ScsicdModePage &page : scsicd.mode_pages)
    if (page.code == code) return &page;
  return nullptr;
}
