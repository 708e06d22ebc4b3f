// The RAINBOW test encoder: the codes below are the decoder's, written out again from the format.
#include "tests/support/rainbow_encoder.h"

#include <cstdlib>
#include <string>

namespace {

// Turns chosen colours, levels and skips into framed segments whose bits a test can predict.
// Palette runs are written as whole bytes; YUV blocks go through a bit writer, with DC differences
// and run/size codes looked up in the tables here. Both paths end in segment, which adds the
// marker, the kind and a big-endian length that counts its own two bytes, so a 3-byte payload gets
// length 5.
std::vector<uint8_t> segment(uint8_t kind, const std::vector<uint8_t> &payload) {
  const uint32_t length = uint32_t(payload.size()) + 2;
  std::vector<uint8_t> out = {0xFF, kind, uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// Collects bits with the most significant first and emits a byte after every eighth. finish must
// be called last: it pads a partial byte with zero bits, and without it up to seven bits would be
// missing.
class BitWriter {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc_ = acc_ << 1 | ((value >> i) & 1);
      if (++n_ == 8) flush_byte();
    }
  }
  void put(const std::string &code) {
    for (char c : code) put(c == '1' ? 1 : 0, 1);
  }
  std::vector<uint8_t> finish() {
    while (n_ != 0) put(0, 1);
    return bytes_;
  }

 private:
  void flush_byte() {
    bytes_.push_back(uint8_t(acc_));
    if (uint8_t(acc_) == 0xFF) bytes_.push_back(0x00);  // dropped by the reader
    acc_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

// Indexed by the size of the DC difference: a luma difference of -3 has size 2 and is coded "001".
// With ten entries, sizes stop at 9, so a difference must stay within -511 to 511.
const char *const LUMA_DC[10] = {"000", "1110", "001", "010", "011", "100", "101", "110", "111100", "1111010"};
const char *const LUMA_DC_SKIP = "1111011";
const char *const CHROMA_DC[10] = {"00",     "01",      "10",       "110",      "1110",
                                   "11110", "111110", "1111110", "11111110", "11111111"};
struct Short {
  const char *code;
  int run, size;
};
const Short LUMA_AC[17] = {{"00", 0, 1},        {"01", 0, 2},        {"100", 0, 3},     {"1010", 0, 4},
                           {"1011", 1, 1},      {"11000", 0, 5},     {"11001", 1, 2},   {"11010", 2, 1},
                           {"110110", 0, 6},    {"110111", 3, 1},    {"111000", 4, 1},  {"111001", 5, 1},
                           {"1110100", 1, 3},   {"1110101", 2, 2},   {"1110110", 6, 1}, {"111011100", 0, 7},
                           {"111011101", 7, 1}};
const Short CHROMA_AC[17] = {{"00", 0, 1},        {"01", 0, 2},        {"100", 1, 1},     {"1010", 0, 3},
                             {"1011", 2, 1},      {"11000", 0, 4},     {"11001", 1, 2},   {"11010", 3, 1},
                             {"11011", 4, 1},     {"111000", 5, 1},    {"1110010", 0, 5}, {"1110011", 1, 3},
                             {"1110100", 2, 2},   {"1110101", 6, 1},   {"1110110", 7, 1}, {"111011100", 3, 2},
                             {"111011101", 8, 1}};

// R/S as its code: a short code, R/9 in 11 bits, the rest in 12 bits by 16R + S.
void put_ac(BitWriter &w, const Short (&table)[17], int run, int size) {
  for (const Short &s : table)
    if (s.run == run && s.size == size) return w.put(s.code);
  // These 11-bit codes run from 0x778 to 0x787. Read as 12-bit prefixes they end at 0xF0F, just
  // below the first 12-bit code, 0xF10.
  if (size == 9) return w.put(0b11101111000u + uint32_t(run), 11);
  uint32_t j = 0;
  for (int r = 0; r < 16; r++) {
    for (int z = 1; z <= 8; z++) {
      bool is_short = false;
      for (const Short &s : table) is_short = is_short || (s.run == r && s.size == z);
      if (is_short) continue;
      // j counts only the pairs that have no short code. For luma, 0/1 to 0/7 are all short, so
      // 0/8 takes 0xF10 and the next free pair, 1/4, takes 0xF11. The last of the 111 free pairs
      // gets 0xF7E, right before the sixteen-zeros code 0xF7F.
      if (r == run && z == size) return w.put(0b111100010000u + j, 12);
      j++;
    }
  }
  std::abort();  // no code: a size outside 1-9
}

// Counts the bits of the magnitude: 0 gives 0, 1 gives 1, and 5 or -5 gives 3.
int size_of(int v) {
  int s = 0;
  for (int a = std::abs(v); a; a >>= 1) s++;
  return s;
}
void put_value(BitWriter &w, int v) {
  const int s = size_of(v);
  // A negative value is shifted up so that its top bit is 0: in 3 bits, 5 is 101 and -5 becomes -5
  // + 8 - 1 = 2, or 010. Zero has size 0 and writes no bits.
  if (s) w.put(uint32_t(v >= 0 ? v : v + (1 << s) - 1), s);
}

// Maps a scan position to its index in natural order: position 2 is index 8, the start of the
// second row.
constexpr int ZIGZAG[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void put_ac_levels(BitWriter &w, const Short (&table)[17], const int16_t *levels, bool run_past_end = false) {
  int run = 0;
  for (int k = 1; k < 64; k++) {
    const int v = levels[ZIGZAG[k]];
    if (v == 0) {
      run++;
      continue;
    }
    // Long runs are split only once a nonzero level follows, so 20 zeros become one sixteen-zeros
    // code and a run of 4. Trailing zeros never get here; the end code covers them.
    while (run >= 16) {
      w.put(0b111101111111u, 12);  // 1/0: sixteen zeros
      run -= 16;
    }
    put_ac(w, table, run, size_of(v));
    put_value(w, v);
    run = 0;
    if (k == 63) return;  // the block ends with its last coefficient
  }
  if (run_past_end) {
    // With the last level at position 48, fifteen zeros fill 49 to 63 and the extra level lands on
    // 64, outside the block.
    put_ac(w, table, 15, 1);
    w.put(1, 1);
    return;
  }
  w.put("11111");  // 0/0
}

}  // namespace

std::vector<uint8_t> rainbow_palette_segment(int k, const std::vector<std::pair<uint8_t, uint32_t>> &runs) {
  const uint32_t r = uint32_t(4 - k), mask = (1u << r) - 1;
  std::vector<uint8_t> payload;
  for (auto [colour, length] : runs) {
    while (length > 0) {
      // A unit holds at most 256 pixels. With k = 1, colour 1 and length 300 this gives units of
      // 256 and 44, written 08 FF 00 and 08 2B.
      const uint32_t unit = length > 256 ? 256 : length;
      length -= unit;
      const uint8_t head = uint8_t(colour << r);
      if (unit <= mask) {
        const uint8_t b = uint8_t(head | unit);
        payload.push_back(b);
        if (b == 0xFF) payload.push_back(0x00);  // 0xFF reads as the top colour with a full run
      } else {
        // A run field of zero says that the length, less one, is in the next byte. The short form
        // can't be mistaken for it, as unit is at least 1.
        payload.push_back(head);
        payload.push_back(uint8_t(unit - 1));
        if (unit - 1 == 0xFF) payload.push_back(0x00);
      }
    }
  }
  return segment(uint8_t(0xF0 + k), payload);
}

std::vector<uint8_t> rainbow_yuv_segment(const RainbowYuvBlock &block) {
  BitWriter w;
  int covered = 0, predict_y = 0, predict_u = 0, predict_v = 0;
  for (const RainbowMacroblock &mb : block.macroblocks) {
    if (mb.scale >= 0) w.put(0b11111u << 4 | uint32_t(mb.scale), 9);
    if (mb.skip_run > 0) {
      w.put(LUMA_DC_SKIP);
      // The count travels as the run of a size-1 luma code, less one: skipping 3 macroblocks
      // writes 2/1, "11010". The largest codable skip is therefore 16.
      put_ac(w, LUMA_AC, mb.skip_run - 1, 1);
      w.put(0, 1);
      // The macroblock after a skip codes its first DC levels against zero, not against the last
      // coded block.
      predict_y = predict_u = predict_v = 0;
      covered += mb.skip_run;
      continue;
    }
    for (int b = 0; b < 4; b++) {
      // The four luma blocks share one predictor that carries on into the next macroblock: levels
      // 10 and then 12 are written as 10 and 2. U and V each keep their own.
      const int d = mb.levels[b][0] - predict_y;
      predict_y = mb.levels[b][0];
      w.put(LUMA_DC[size_of(d)]);
      put_value(w, d);
      put_ac_levels(w, LUMA_AC, mb.levels[b], b == 0 && mb.luma0_run_past_end);
    }
    for (int c = 0; c < 2; c++) {
      int &predict = c == 0 ? predict_u : predict_v;
      const int d = mb.levels[4 + c][0] - predict;
      predict = mb.levels[4 + c][0];
      w.put(CHROMA_DC[size_of(d)]);
      put_value(w, d);
      put_ac_levels(w, CHROMA_AC, mb.levels[4 + c]);
    }
    covered++;
  }
  (void)covered;
  for (int s : block.trailing_scales) w.put(0b11111u << 4 | uint32_t(s), 9);
  std::vector<uint8_t> payload;
  if (block.with_tables) {
    payload.insert(payload.end(), block.quant_luma, block.quant_luma + 64);
    payload.insert(payload.end(), block.quant_chroma, block.quant_chroma + 64);
  }
  std::vector<uint8_t> bits = w.finish();
  payload.insert(payload.end(), bits.begin(), bits.end());
  // Room for the reader's last look-ahead, so that a whole stream needs no zero fill.
  payload.push_back(0);
  payload.push_back(0);
  // Cutting happens before framing, so the length field matches the shortened payload. The first
  // two bytes to go are the look-ahead zeros added above.
  for (int i = 0; i < block.drop_payload_bytes && !payload.empty(); i++) payload.pop_back();
  return segment(block.with_tables ? 0xFF : 0xF8, payload);
}
