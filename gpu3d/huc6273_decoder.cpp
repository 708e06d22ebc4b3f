// HuC6273: the command packet decoder, one packet from the FIFO or a command list at a time.
#include <algorithm>
#include <cstring>

#include "gpu3d/huc6273_colour.h"
#include "gpu3d/huc6273_geometry.h"
#include "gpu3d/huc6273_internal.h"

namespace {

// Executes one command packet at a time: the header's top four bits choose the operation, the next
// four a sub-operation, and the remaining words are operands. huc6273_execute_command sets up the
// packet's state, huc6273_perform dispatches it to the register loads, matrix unit, transfers,
// fills or geometry stage, and huc6273_finish_command closes it. Handlers return nothing; they
// leave their results in the shared huc state, as register values, ReadBack, status bits and
// pixels in the draw buffers. A write to PE register 5 with bit 0 set copies the finished drawing
// to a frame buffer and prepares the draw buffers for the next picture.
constexpr uint32_t HUC6273_OP_SYNC = 0;
constexpr uint32_t HUC6273_OP_STRIP = 1;
constexpr uint32_t HUC6273_OP_TRIANGLES = 2;
constexpr uint32_t HUC6273_OP_POLYLINE = 3;
constexpr uint32_t HUC6273_OP_SEGMENTS = 4;
constexpr uint32_t HUC6273_OP_IMAGE = 6;
constexpr uint32_t HUC6273_OP_READ_PIXEL = 7;
constexpr uint32_t HUC6273_OP_TE_LOAD = 8;
constexpr uint32_t HUC6273_OP_PE_WRITE = 9;
constexpr uint32_t HUC6273_OP_FILL_MATRIX = 10;
constexpr uint32_t HUC6273_OP_TE_READ = 12;
constexpr uint32_t HUC6273_OP_PE_READ = 13;
constexpr uint32_t HUC6273_OP_LUT_WRITE = 14;
constexpr uint32_t HUC6273_OP_LUT_READ = 15;

// Used as an AND mask: it clears bits 3, 4, 11 and 12 and keeps the rest.
constexpr uint16_t MISC_STATUS_COMMAND_CLEAR = 0xE7E7;
constexpr uint16_t ERROR_STATUS_IDLE = 0x0011;
constexpr uint16_t DISPLAY_CONTROL_FILL_CLEAR = 0x0080;
constexpr uint16_t DISPLAY_CONTROL_FILL = 0x0200;
constexpr uint16_t DISPLAY_CONTROL_TEXTURE = 0x0400;
constexpr uint32_t BACKGROUND_MIN_SCORE = 46080;  // three quarters of the 256x240 window
constexpr uint16_t PE3_RGB444 = 0x0400;

// TE registers of each load group of opcode 8 (sub-operations 0-13; 15 takes address pairs).
constexpr uint8_t TE_OBJECT_MATRIX[16] = {2,  4,  12, 14, 16, 20, 22, 30,
                                          32, 34, 38, 40, 48, 50, 52, 54};
constexpr uint8_t TE_NORMAL_MATRIX[9] = {56, 58, 60, 62, 64, 66, 68, 70, 72};
constexpr uint8_t TE_LIGHT0[3] = {74, 76, 78};
constexpr uint8_t TE_LIGHT1[3] = {80, 82, 84};
constexpr uint8_t TE_COEFFICIENTS[5] = {55, 57, 59, 61, 63};
constexpr uint8_t TE_MODE[1] = {255};
constexpr uint8_t TE_SCISSOR[4] = {65, 67, 69, 71};
constexpr uint8_t TE_VIEWPORT[4] = {75, 77, 79, 81};
constexpr uint8_t TE_ONE_REGISTER[1] = {73};
constexpr uint8_t TE_MATRIX_SOURCE[16] = {97, 99, 101, 103, 105, 107, 109, 111,
                                          113, 115, 117, 119, 121, 123, 125, 127};
constexpr uint8_t TE_MATRIX_SOURCE_107[1] = {107};
constexpr uint8_t TE_TEXTURE_OFFSETS[2] = {86, 88};
constexpr uint8_t TE_DEFAULT_COLOUR[1] = {90};

// Operand k of a load goes to registers[k], so the order within each table is the order of the
// words in the packet.
struct TeGroup {
  const uint8_t *registers;
  uint32_t count;
};
// Indexed by sub-operation. Entry 5 has a count of 0, so its null pointer is not read;
// sub-operations 14 and 15 must be turned away before the lookup.
constexpr TeGroup TE_GROUPS[14] = {
    {TE_OBJECT_MATRIX, 16}, {TE_NORMAL_MATRIX, 9},   {TE_LIGHT0, 3},
    {TE_LIGHT1, 3},         {TE_COEFFICIENTS, 5},    {nullptr, 0},
    {TE_MODE, 1},           {TE_SCISSOR, 4},         {TE_VIEWPORT, 4},
    {TE_ONE_REGISTER, 1},   {TE_MATRIX_SOURCE, 16},  {TE_MATRIX_SOURCE_107, 1},
    {TE_TEXTURE_OFFSETS, 2}, {TE_DEFAULT_COLOUR, 1},
};

// The words belong to the caller and are only read here. As m leaves out the header, w[m] is the
// last word that may be read.
struct Packet {
  uint32_t opcode;
  uint32_t sub;
  const uint16_t *w;  // w[1] is the first operand; w[0] the header
  uint32_t m;         // operands
};

int32_t s16(uint16_t v) { return int16_t(v); }

// Names the packets that draw, transfer image data, read a pixel back, fill a rectangle or write
// PE register 5. These stall the PE when a vsync-bound swap is waiting.
bool huc6273_stalls(uint32_t opcode, uint32_t sub) {
  switch (opcode) {
    case 1: case 2: case 3: case 4: case 6: case 7: return true;
    case 10: return sub == 0;
    case 9: return sub == 5;
    default: return false;
  }
}

// Walks the positions of a sorted rectangle row by row; the caller consumes one data item each.
struct RectWalk {
  // The corners may come in either order and both are included. Nothing ends the walk at the lower
  // corner: the number of data words decides how far down it goes, so callers must test each
  // position.
  int32_t x0, x1, x, y;
  RectWalk(int32_t ax, int32_t ay, int32_t bx, int32_t by)
      : x0(std::min(ax, bx)), x1(std::max(ax, bx)), x(x0), y(std::min(ay, by)) {}
  void next() {
    if (++x > x1) {
      x = x0;
      y++;
    }
  }
};

// A position outside the window is dropped without an effect on the walk, so the data words after
// it still land in their places.
void huc6273_put_image_pixel(int32_t x, int32_t y, uint16_t colour) {
  if (x < 0 || x >= HUC6273_WIDTH || y < 0 || y >= HUC6273_HEIGHT) return;
  const uint32_t i = uint32_t(y) * HUC6273_WIDTH + uint32_t(x);
  huc6273_draw_pixels()[i] = huc6273_colour_to_argb(colour);
  huc6273_draw_valid()[i] = HUC6273_PIXEL_DRAWN;
}

// Sub-operations 0 and 2 write to the draw buffer, 1 to the texture bank chosen by PE[0]. The
// corners start at word 2 for sub-operation 0 and at word 1 for the others. n is one past the last
// word, so a packet with corners and no data draws nothing and adds 0 to the count.
void huc6273_image(const Packet &p) {
  huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
  const uint16_t *w = p.w;
  const uint32_t n = p.m + 1;
  if (p.sub == 0 && p.m > 4) {
    RectWalk walk(s16(w[2]), s16(w[3]), s16(w[4]), s16(w[5]));
    for (uint32_t d = 6; d < n; d++, walk.next()) huc6273_put_image_pixel(walk.x, walk.y, w[d]);
    huc.FastPixelCount += n - 6;
  } else if (p.sub == 1 && p.m > 3) {
    const uint32_t bank = huc.PE[0] & 0x1F;
    RectWalk walk(s16(w[1]), s16(w[2]), s16(w[3]), s16(w[4]));
    for (uint32_t d = 5; d < n; d++, walk.next()) {
      // The walk's step runs on continue as well, so a skipped position uses up its data word.
      if (walk.x < 0 || walk.x > 255 || walk.y < 0 || walk.y > 255) continue;
      const uint32_t i = uint32_t(walk.y) * 256 + uint32_t(walk.x);
      huc.Texture[bank][i] = w[d];
      huc.TextureValid[bank][i] = 1;
      // The index is formed with the mask and mode in force now. A later change of PE[7] affects
      // the raw word when it is sampled, but not this copy.
      huc.TextureUnpacked[bank][i] =
          uint16_t((huc.PE[3] & PE3_RGB444) ? w[d] & 0x1FF : huc6273_gather(w[d]));
      huc.TextureUnpackedValid[bank][i] = 1;
    }
    huc.FastPixelCount += n - 5;
  } else if (p.sub == 2 && p.m > 3) {
    RectWalk walk(s16(w[1]), s16(w[2]), s16(w[3]), s16(w[4]));
    uint32_t pairs = 0;
    // Each position takes two words, the first being its colour; a lone word at the end is
    // ignored.
    for (uint32_t d = 5; d + 1 < n; d += 2, walk.next(), pairs++)
      huc6273_put_image_pixel(walk.x, walk.y, w[d]);
    huc.FastPixelCount += pairs;
  }
}

void huc6273_read_pixel(const Packet &p) {
  huc.PendingStatusBits |= HUC6273_STATUS_READ_BACK;
  if (p.m < 2) return;
  const uint32_t x = p.w[1], y = p.w[2];
  // The coordinates are unsigned, so a negative one such as 0xFFFF reads as 65535 and fails this
  // same test.
  if (x > 255 || y > 239) {
    huc.ReadBack = 0;
    return;
  }
  const uint32_t i = y * HUC6273_WIDTH + x;
  huc.ReadBack = huc6273_draw_valid()[i] ? uint16_t(huc6273_draw_pixels()[i]) : 0;
}

void huc6273_te_load(const Packet &p) {
  huc.PendingStatusBits |= HUC6273_STATUS_MATRIX_DONE;
  if (p.sub == 15) {
    // Index and value alternate; an index without a value at the end is ignored. Register 255,
    // which holds the mode bits, cannot be changed by this form and is skipped.
    for (uint32_t k = 1; k + 1 <= p.m; k += 2) {
      const uint32_t index = p.w[k] & 0xFF;
      if (index != 255) huc.TE[index] = p.w[k + 1];
    }
    return;
  }
  // From here on vertices go through the TE object matrix and no longer through the fixed one. A
  // short load counts too: the registers it does not reach keep their old values.
  if (p.sub == 0) huc.ObjectMatrixValid = true;
  if (p.sub >= 14) return;
  const TeGroup &group = TE_GROUPS[p.sub];
  const uint32_t count = std::min(group.count, p.m);
  for (uint32_t k = 0; k < count; k++) {
    huc.TE[group.registers[k]] = p.w[1 + k];
    // The matrix unit multiplies with MatrixSrc4, not with the TE registers, so both copies must
    // be written together.
    if (p.sub == 10) huc.MatrixSrc4[k] = int16_t(p.w[1 + k]);
  }
}

void huc6273_fill_all(uint32_t pixel, uint8_t valid) {
  std::fill(huc6273_draw_pixels(), huc6273_draw_pixels() + HUC6273_PIXELS, pixel);
  std::memset(huc6273_draw_valid(), valid, HUC6273_PIXELS);
}

// The colour fill of DisplayControl bit 9: black background pixels for a clear colour of 0.
void huc6273_fill_clear_colour() {
  if ((huc.PE[6] & 0xFFF) == 0)
    huc6273_fill_all(0xFF000000u, HUC6273_PIXEL_BACKGROUND);
  else
    huc6273_fill_all(huc6273_colour_to_argb(huc.PE[6]), HUC6273_PIXEL_DRAWN);
}

uint32_t huc6273_background_score(uint32_t bank, uint32_t r0, uint32_t c0) {
  uint32_t score = 0;
  for (uint32_t y = 0; y < uint32_t(HUC6273_HEIGHT); y++) {
    const uint32_t row = ((r0 + y) & 0xFF) << 8;
    for (uint32_t x = 0; x < uint32_t(HUC6273_WIDTH); x++) {
      const uint32_t i = row | ((c0 + x) & 0xFF);
      score += (huc.TextureUnpackedValid[bank][i] | huc.TextureValid[bank][i]) != 0;
    }
  }
  return score;
}

void huc6273_texture_background() {
  // In order of preference: the strict comparison below lets a later bank win only with a higher
  // score, so a tie keeps the earlier one.
  const uint32_t candidates[3] = {huc.PE[9] & 0x1Fu, huc.PE[0] & 0x1Fu, 0};
  const uint32_t r0 = huc.PE[12] & 0xFF, c0 = huc.PE[11] & 0xFF;
  uint32_t best = candidates[0];
  uint32_t best_score = huc6273_background_score(best, r0, c0);
  for (int k = 1; k < 3; k++) {
    // A bank listed twice would give the same score, so its second scan of the whole window is
    // spared.
    bool seen = false;
    for (int j = 0; j < k; j++) seen |= candidates[j] == candidates[k];
    if (seen) continue;
    const uint32_t score = huc6273_background_score(candidates[k], r0, c0);
    if (score > best_score) {
      best = candidates[k];
      best_score = score;
    }
  }
  // A bank that covers too little of the window is not used at all. For example, 192 full columns
  // of 240 lines give 46,080 and just pass.
  if (best_score < BACKGROUND_MIN_SCORE) {
    huc6273_fill_clear_colour();
    return;
  }
  uint32_t *pixels = huc6273_draw_pixels();
  uint8_t *valid = huc6273_draw_valid();
  for (uint32_t y = 0; y < uint32_t(HUC6273_HEIGHT); y++) {
    for (uint32_t x = 0; x < uint32_t(HUC6273_WIDTH); x++) {
      const uint32_t t = ((r0 + y) & 0xFF) << 8 | ((c0 + x) & 0xFF);
      const uint32_t i = y * HUC6273_WIDTH + x;
      // The unpacked copy comes first, as it is already a palette index; the raw word is the
      // fallback. Holes take the clear colour, or stay empty when that is 0, and the factor of 1.0
      // adds no dimming.
      if (huc.TextureUnpackedValid[best][t]) {
        pixels[i] = huc6273_shade_palette_index(huc.TextureUnpacked[best][t] & 0x1FF, 1.0f);
        valid[i] = HUC6273_PIXEL_DRAWN;
      } else if (huc.TextureValid[best][t]) {
        pixels[i] = huc6273_shade_texel(huc.Texture[best][t], 1.0f);
        valid[i] = HUC6273_PIXEL_DRAWN;
      } else if (huc.PE[6] & 0xFFF) {
        pixels[i] = huc6273_colour_to_argb(huc.PE[6]);
        valid[i] = HUC6273_PIXEL_DRAWN;
      } else {
        pixels[i] = 0;
        valid[i] = HUC6273_PIXEL_EMPTY;
      }
    }
  }
}

// The texture bit outranks the fill bit, which outranks the clear bit. The last needs a clear
// colour other than 0; in all remaining cases the buffer becomes empty.
void huc6273_fill_background() {
  if (huc.DisplayControl & DISPLAY_CONTROL_TEXTURE)
    huc6273_texture_background();
  else if (huc.DisplayControl & DISPLAY_CONTROL_FILL)
    huc6273_fill_clear_colour();
  else if ((huc.DisplayControl & DISPLAY_CONTROL_FILL_CLEAR) && (huc.PE[6] & 0xFFF))
    huc6273_fill_all(huc6273_colour_to_argb(huc.PE[6]), HUC6273_PIXEL_DRAWN);
  else
    huc6273_fill_all(0, HUC6273_PIXEL_EMPTY);
}

// The order matters: the armed sprite pass runs first so that its pixels are in the copy, the copy
// comes next, and only then are the draw buffer and the z buffer cleared for new drawing.
void huc6273_swap_buffers(uint16_t w1, uint64_t now) {
  // A swap reached while the pass is running finds the flag set and does not start another pass.
  if (huc.huc6273_sprite_pass_armed && !huc.huc6273_sprite_pass_running) {
    const uint64_t slow = huc.SlowPixelCount, fast = huc.FastPixelCount;
    huc.huc6273_sprite_pass_running = true;
    huc6273_run_sprites(huc.huc6273_last_sct_address, huc.huc6273_last_sprite_control);
    huc.huc6273_sprite_pass_running = false;
    // The counts are put back so that the sprite pass adds nothing to the pixels charged to this
    // packet.
    huc.SlowPixelCount = slow;
    huc.FastPixelCount = fast;
  }
  std::memcpy(huc.FrameBuffer[huc.PendingBuffer], huc6273_draw_pixels(), sizeof huc.FrameBuffer[0]);
  std::memcpy(huc.FrameValid[huc.PendingBuffer], huc6273_draw_valid(), sizeof huc.FrameValid[0]);
  huc6273_fill_background();
  huc6273_clear_z_buffer();
  huc.SwapPending = true;
  huc.PELockedUntilFrame = true;
  huc.PELockFramesRemaining = 1;
  huc.SwapPendingVsync = (w1 & 0x8) != 0;
  // The swap is ready at the latest of three times: when the PE is free, when the TE is free, and
  // now.
  huc.SwapReadyTime = std::max({huc.PEFree, huc.TEFree, now});
}

// The sub-operation is the register number. Register 5 also acts: bit 0 starts a swap, and without
// it a write while a swap is waiting sets the PE lock again, which defers later PE reads.
void huc6273_pe_write(const Packet &p, uint64_t now) {
  huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
  if (p.m == 0) return;
  huc.PE[p.sub] = p.w[1];
  if (p.sub != 5) return;
  if (p.w[1] & 1)
    huc6273_swap_buffers(p.w[1], now);
  else if (huc.SwapPending)
    huc.PELockedUntilFrame = true;
}

// Needs six operands, which the caller checks: two corners in either order, a colour and a depth.
// Clamping the corners keeps every row inside the buffers, so whole runs can be filled without a
// test per pixel.
void huc6273_fill_rectangle(const Packet &p) {
  const uint16_t *w = p.w;
  const int32_t x0 = std::clamp(std::min(s16(w[1]), s16(w[3])), 0, HUC6273_WIDTH - 1);
  const int32_t x1 = std::clamp(std::max(s16(w[1]), s16(w[3])), 0, HUC6273_WIDTH - 1);
  const int32_t y0 = std::clamp(std::min(s16(w[2]), s16(w[4])), 0, HUC6273_HEIGHT - 1);
  const int32_t y1 = std::clamp(std::max(s16(w[2]), s16(w[4])), 0, HUC6273_HEIGHT - 1);
  const uint32_t colour = huc6273_colour_to_argb(w[5]);
  const int32_t depth = s16(w[6]);
  for (int32_t y = y0; y <= y1; y++) {
    const uint32_t row = uint32_t(y) * HUC6273_WIDTH;
    std::fill(huc6273_draw_pixels() + row + x0, huc6273_draw_pixels() + row + x1 + 1, colour);
    std::memset(huc6273_draw_valid() + row + x0, HUC6273_PIXEL_DRAWN, size_t(x1 - x0 + 1));
    std::fill(huc.ZBuffer + row + x0, huc.ZBuffer + row + x1 + 1, depth);
  }
  // Both edges belong to the rectangle, hence the + 1: columns 10 to 19 make 10 pixels.
  huc.FastPixelCount += uint64_t(x1 - x0 + 1) * uint64_t(y1 - y0 + 1);
}

// The matrix unit's products and sums are 32-bit on the chip; the low 16 bits of the shifted sum
// lie within bits 7-30 of it, so computing in 64 bits gives the same words without overflow.
int16_t huc6273_matrix_word(int64_t sum, int shift) { return int16_t(uint16_t(sum >> shift)); }

// The packet holds the left matrix, size words to a row; MatrixSrc4 is the right one. The stored
// matrices keep four words to a row at either size, so result starts as a copy of MatrixDst4 and a
// 3x3 product leaves the fourth row and column unchanged.
void huc6273_matrix_multiply(const Packet &p, uint32_t size, int shift) {
  const int16_t *src = huc.MatrixSrc4;
  int16_t result[16];
  std::memcpy(result, huc.MatrixDst4, sizeof result);
  for (uint32_t r = 0; r < size; r++) {
    for (uint32_t c = 0; c < size; c++) {
      int64_t sum = 0;
      for (uint32_t k = 0; k < size; k++)
        sum += int64_t(s16(p.w[1 + r * size + k])) * src[k * 4 + c];
      result[r * 4 + c] = huc6273_matrix_word(sum, shift);
    }
  }
  std::memcpy(huc.MatrixDst4, result, sizeof result);
}

// Products collect in MatrixDst4. A chain of transforms multiplies, copies the product back to the
// source with sub-operation 8, multiplies again, and hands it to the TE registers with 9 or 10.
// The done bit is queued before the operand checks, so a packet too short to compute still reports
// completion.
void huc6273_matrix_unit(const Packet &p) {
  huc.PendingStatusBits |= HUC6273_STATUS_MATRIX_DONE;
  int16_t *src = huc.MatrixSrc4;
  int16_t *dst = huc.MatrixDst4;
  switch (p.sub) {
    case 3:  // matrix times vector into column 0
      if (p.m < 3) return;
      // Here MatrixSrc4 is the left factor. The vector lands in words 0, 4 and 8, where
      // sub-operations 14 and 15 pick it up as a light direction.
      for (int r = 0; r < 3; r++) {
        const int64_t sum = int64_t(src[r * 4]) * s16(p.w[1]) +
                            int64_t(src[r * 4 + 1]) * s16(p.w[2]) +
                            int64_t(src[r * 4 + 2]) * s16(p.w[3]);
        dst[r * 4] = huc6273_matrix_word(sum, 15);
      }
      return;
    case 4: if (p.m >= 16) huc6273_matrix_multiply(p, 4, 15); return;
    case 5: if (p.m >= 9) huc6273_matrix_multiply(p, 3, 15); return;
    // A shift of 7 makes 128 stand for 1 in one factor, so the product keeps the scale of the
    // other.
    case 6: if (p.m >= 16) huc6273_matrix_multiply(p, 4, 7); return;
    case 7: if (p.m >= 9) huc6273_matrix_multiply(p, 3, 7); return;
    case 8:
      std::memcpy(src, dst, sizeof huc.MatrixSrc4);
      // These are the registers of TE_MATRIX_SOURCE; writing them here keeps them equal to
      // MatrixSrc4.
      for (int i = 0; i < 16; i++) huc.TE[97 + 2 * i] = uint16_t(src[i]);
      return;
    case 9:
      for (int i = 0; i < 16; i++) huc.TE[TE_OBJECT_MATRIX[i]] = uint16_t(dst[i]);
      huc.ObjectMatrixValid = true;
      return;
    case 10:
      // Takes the upper left 3x3 part, skipping the fourth word of each stored row.
      for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) huc.TE[TE_NORMAL_MATRIX[r * 3 + c]] = uint16_t(dst[r * 4 + c]);
      return;
    case 11: for (int i = 0; i < 16; i++) huc.Results[i] = uint16_t(dst[i]); return;
    // Only the first six results change; the other ten keep their values.
    case 12: for (int i = 0; i < 6; i++) huc.Results[i] = uint16_t(src[i]); return;
    case 13:
      for (int i = 0; i < 16; i++) {
        src[i] = int16_t(huc.Results[i]);
        huc.TE[97 + 2 * i] = huc.Results[i];
      }
      return;
    case 14:
      for (int r = 0; r < 3; r++) huc.TE[TE_LIGHT0[r]] = uint16_t(dst[r * 4]);
      return;
    case 15:
      for (int r = 0; r < 3; r++) huc.TE[TE_LIGHT1[r]] = uint16_t(dst[r * 4]);
      return;
    default: return;
  }
}

// A fill with fewer than six operands falls through to the second branch: it draws nothing but
// reports both done bits, as sub-operation 1 does.
void huc6273_fill_or_matrix(const Packet &p) {
  if (p.sub == 0 && p.m >= 6) {
    huc6273_fill_rectangle(p);
    huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
  } else if (p.sub <= 1) {
    huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE | HUC6273_STATUS_MATRIX_DONE;
  } else if (p.sub == 2) {
    huc.PendingStatusBits |= HUC6273_STATUS_MATRIX_DONE;
  } else {
    huc6273_matrix_unit(p);
  }
}

void huc6273_perform(const Packet &p, uint64_t now) {
  switch (p.opcode) {
    case HUC6273_OP_SYNC: huc.PendingStatusBits |= HUC6273_STATUS_TE_DONE; return;
    // The geometry calls take the operands without the header, hence w + 1. They queue their own
    // done bit, so none is set here.
    case HUC6273_OP_STRIP: huc6273_draw_strips(p.sub, p.w + 1, p.m); return;
    case HUC6273_OP_TRIANGLES: huc6273_draw_triangles(p.sub, p.w + 1, p.m); return;
    case HUC6273_OP_POLYLINE: huc6273_draw_lines(p.sub, p.w + 1, p.m, false); return;
    case HUC6273_OP_SEGMENTS: huc6273_draw_lines(p.sub, p.w + 1, p.m, true); return;
    case HUC6273_OP_IMAGE: huc6273_image(p); return;
    case HUC6273_OP_READ_PIXEL: huc6273_read_pixel(p); return;
    case HUC6273_OP_TE_LOAD: huc6273_te_load(p); return;
    case HUC6273_OP_PE_WRITE: huc6273_pe_write(p, now); return;
    case HUC6273_OP_FILL_MATRIX: huc6273_fill_or_matrix(p); return;
    case HUC6273_OP_TE_READ:
      huc.ReadBack = p.m ? huc.TE[p.w[1] & 0xFF] : 0;
      huc.PendingStatusBits |= HUC6273_STATUS_READ_BACK;
      return;
    case HUC6273_OP_PE_READ:
      // A read while the PE lock holds is answered by the frame start that releases it; it
      // queues no result bit now.
      if (huc.PELockedUntilFrame) {
        huc.DeferredPEReadPending = true;
        huc.DeferredPEReadReg = uint8_t(p.sub);
        return;
      }
      huc.ReadBack = huc.PE[p.sub];
      huc.PendingStatusBits |= HUC6273_STATUS_READ_BACK;
      return;
    case HUC6273_OP_LUT_WRITE:
      // Index and value alternate, with the index cut to 256 entries; an unpaired last word is
      // ignored.
      for (uint32_t k = 1; k + 1 <= p.m; k += 2) huc.LUT[p.w[k] & 0xFF] = p.w[k + 1];
      huc.PendingStatusBits |= HUC6273_STATUS_PE_DONE;
      return;
    case HUC6273_OP_LUT_READ:
      huc.ReadBack = p.m ? huc.LUT[p.w[1] & 0xFF] : 0;
      huc.PendingStatusBits |= HUC6273_STATUS_READ_BACK;
      return;
    default:  // opcodes 5 and 11
      huc.PendingStatusBits |= HUC6273_STATUS_INVALID_OPCODE;
      return;
  }
}

}  // namespace

// Needs the complete packet with its header in words[0]. An empty packet or a filler word returns
// before anything changes, so the status bits of the previous packet survive it.
void huc6273_execute_command(const uint16_t *words, uint32_t count) {
  if (count == 0 || words[0] == HUC6273_FILLER_WORD) return;
  // Taken before any work, so that huc6273_finish_command can compare the counters with their
  // values at the start.
  const Huc6273PacketStart start{huc6273_now(), huc.VertexCount, huc.SlowPixelCount,
                                 huc.FastPixelCount};
  huc.CommandActive = true;
  // Must come before the dispatch: the handlers only OR bits in, so bits left over would be
  // reported for this packet as well.
  huc.PendingStatusBits = 0;
  huc6273_log_packet(words, count);

  // For example, header 0x9500 is opcode 9, sub-operation 5: a write to PE register 5.
  const Packet p{uint32_t(words[0] >> 12), uint32_t(words[0] >> 8) & 15, words, count - 1};
  // Tested before the dispatch, so a packet that requests a swap does not stall on its own
  // request. The stall is only recorded here; the packet is still performed at once.
  if (huc.SwapPending && huc.SwapPendingVsync && !huc.PEStalled && huc6273_stalls(p.opcode, p.sub))
    huc.PEStalled = true;
  // Uses the same condition as the PE read in huc6273_perform and must stay in step with it. Such
  // a read has no answer yet, so the status registers are left as they are.
  const bool deferred_read = p.opcode == HUC6273_OP_PE_READ && huc.PELockedUntilFrame;
  huc6273_perform(p, start.now);
  if (!deferred_read) {
    huc.MiscStatus &= MISC_STATUS_COMMAND_CLEAR;
    huc.ErrorStatus = ERROR_STATUS_IDLE;
  }
  huc6273_finish_command(p.opcode, p.sub, count, count > 1 ? words[1] : 0, start);
}
