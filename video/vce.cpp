// VCE: the colour encoder's registers, the YUV palette with its port, the colour tables and the per-line latch.
#include "video/vce.h"

#include <cmath>
#include <cstring>

#include "core/state.h"
#include "video/vce_internal.h"

namespace {

// Register numbers behind the data port (address bit 2 set).
constexpr uint8_t VCE_PICTURE_MODE = 0;
constexpr uint8_t VCE_PALETTE_ADDRESS = 1;
constexpr uint8_t VCE_PALETTE_DATA = 2;
constexpr uint8_t VCE_PALETTE_READ = 3;
constexpr uint8_t VCE_PALETTE_OFFSET0 = 4;  // 4-6
constexpr uint8_t VCE_PALETTE_OFFSET3 = 7;
constexpr uint8_t VCE_PRIORITY0 = 8;
constexpr uint8_t VCE_PRIORITY1 = 9;
constexpr uint8_t VCE_CHROMA_KEY_Y = 10;
constexpr uint8_t VCE_CHROMA_KEY_U = 11;
constexpr uint8_t VCE_CHROMA_KEY_V = 12;
constexpr uint8_t VCE_CCR = 13;
constexpr uint8_t VCE_BLE = 14;
constexpr uint8_t VCE_SPBL = 15;
constexpr uint8_t VCE_COEFFICIENT0 = 16;  // 16-21

constexpr uint8_t AR_MASK = 0x1F;
constexpr uint16_t PALETTE_INDEX_MASK = 0x1FF;
// Three 3-bit priorities at bits 0, 4 and 8: VDC background, VDC sprites and RAINBOW.
constexpr uint16_t PRIORITY0_MASK = 0x777;
// Four 3-bit priorities, BG0 in the lowest nibble up to BG3 in the highest.
constexpr uint16_t PRIORITY1_MASK = 0x7777;
constexpr uint16_t COEFFICIENT_MASK = 0xFFF;
constexpr uint16_t PALETTE_OFFSET3_MASK = 0xFF;
constexpr uint16_t STATUS_ACTIVE_DISPLAY = 0x8000;

}  // namespace

VceState vce;
// Holds signed offsets, not finished colours: [U][V][0], [1] and [2] are added to Y for red, green
// and blue, and the sum is then clamped.
int16_t YuvToRgb[256][256][3];
uint8_t vce_clamp_table[1152];
VceOutputTables vce_output_tables;

// Fills the offsets first, then the clamp table, because the output tables are rearranged copies
// of both. Any conversion through vce_yuv_pixel needs this to have run.
void vce_build_color_tables() {
  for (int U = 0; U < 256; U++) {
    for (int V = 0; V < 256; V++) {
      // Chroma is stored with a bias of 128, so U = V = 128 gives three zero offsets and a grey of
      // brightness Y.
      const double u = U - 128, v = V - 128;
      YuvToRgb[U][V][0] = int16_t(std::lrint(1.402 * v));
      YuvToRgb[U][V][1] = int16_t(std::lrint(-0.344136 * u - 0.714136 * v));
      YuvToRgb[U][V][2] = int16_t(std::lrint(1.772 * u));
    }
  }
  // The clamp table is biased by 384: 384 zeros, the values 0-255, then 512 entries of 255. A sum
  // of -5 reads entry 379 and gives 0; a sum of 300 reads entry 684 and gives 255. Sums from -384
  // to 767 stay inside the table.
  std::memset(vce_clamp_table, 0, 384);
  for (int i = 0; i < 256; i++) vce_clamp_table[384 + i] = uint8_t(i);
  std::memset(vce_clamp_table + 640, 255, 512);
  VceOutputTables &t = vce_output_tables;
  for (int i = 0; i < 256; i++) {
    t.red_of_v[i] = YuvToRgb[0][i][0];
    t.blue_of_u[i] = YuvToRgb[i][0][2];
  }
  for (int U = 0; U < 256; U++)
    for (int V = 0; V < 256; V++) t.green_of_uv[U << 8 | V] = YuvToRgb[U][V][1];
  for (int i = 0; i < 1152; i++) {
    t.red[i] = 0xFF000000u | uint32_t(vce_clamp_table[i]) << 16;
    t.green[i] = uint32_t(vce_clamp_table[i]) << 8;
    t.blue[i] = vce_clamp_table[i];
  }
}

uint32_t vce_yuv_to_argb(uint32_t yuv) { return vce_yuv_pixel(yuv); }

// An entry holds Y in its high byte, U in bits 4-7 and V in bits 0-3. Each chroma nibble becomes
// the top half of a byte, so 0xFF88 turns into 0xFF8080, which is white.
static uint32_t vce_palette_entry_yuv(uint16_t e) {
  return uint32_t(e >> 8) << 16 | uint32_t((e >> 4) & 0xF) << 12 | uint32_t(e & 0xF) << 4;
}

// Reads the palette itself rather than the cache; an index past 511 wraps, so 512 gives entry 0.
uint32_t vce_palette_to_argb(uint32_t index) {
  return vce_yuv_to_argb(vce_palette_entry_yuv(vce.palette_table[index & PALETTE_INDEX_MASK]));
}

void vce_clear() {
  // Zeroing everything leaves the palette cache in step with the palette, since entry 0 converts
  // to YUV 0. It also clears ranks_resolved, so the next latch works the ranks out afresh.
  vce = VceState{};
  vce.ratio = 4;  // derived from the cleared dot clock, so a catch-up never divides by zero
}

// The second copy lets the VDC mixer add a palette base of up to 510 to an 8-bit pixel value
// without masking: the largest index, 765, still lands on the wrapped entry, 253. The index must
// already be below 512.
static void vce_set_palette_cache(uint32_t index) {
  const uint32_t yuv = vce_palette_entry_yuv(vce.palette_table[index]);
  vce.palette_cache[index] = yuv;
  vce.palette_cache[index + VCE_PALETTE_ENTRIES] = yuv;
}

void vce_rebuild_palette_cache() {
  for (uint32_t i = 0; i < VCE_PALETTE_ENTRIES; i++) vce_set_palette_cache(i);
}

// Each enabled layer gets level priority + 1; ranks 1..n go out by level, and within a level in
// the fixed order BG0, BG1, BG2, BG3, VDC background, VDC sprites, RAINBOW.
static void vce_resolve_ranks() {
  struct Layer {
    uint32_t tag;
    uint32_t enable_bit;
    uint32_t priority_word, priority_shift;
  };
  // The row order decides ties between equal priorities, so it must not be rearranged.
  static constexpr Layer LAYERS[7] = {
      {1, 10, 1, 0}, {2, 11, 1, 4}, {3, 12, 1, 8}, {4, 13, 1, 12},
      {LAYER_VDC_BG, 8, 0, 0}, {LAYER_VDC_SPRITES, 9, 0, 4}, {LAYER_RAINBOW, 14, 0, 8},
  };
  const uint16_t enables = vce.rc_picture_mode & PICTURE_MODE_LAYER_ENABLES;
  if (vce.ranks_resolved && enables == vce.ranks_enables && vce.rc_priority[0] == vce.ranks_priority[0] &&
      vce.rc_priority[1] == vce.ranks_priority[1])
    return;  // the same settings as the last line: the same ranks
  vce.ranks_resolved = true;
  vce.ranks_enables = enables;
  vce.ranks_priority[0] = vce.rc_priority[0];
  vce.ranks_priority[1] = vce.rc_priority[1];
  // Level 0 marks a disabled layer; enabled ones get 1-8, so priority 0 still differs from
  // disabled.
  int32_t level[7];
  for (int i = 0; i < 7; i++) {
    const Layer &l = LAYERS[i];
    const bool enabled = (vce.rc_picture_mode >> l.enable_bit) & 1;
    level[i] = enabled ? int32_t((vce.rc_priority[l.priority_word] >> l.priority_shift) & 7) + 1 : 0;
  }
  // Disabled layers are skipped below and need this reset. Entry 0, the tag of transparent pixels,
  // is never assigned a rank, which is how the mixer knows such a pixel is absent.
  for (int32_t &r : vce.LayerRank) r = 0;
  int32_t rank = 1;
  // A higher rank is nearer the front. With only BG0 at priority 2, BG1 at 0 and VDC sprites at 2
  // enabled, the levels are 3, 1 and 3, so BG1 gets rank 1, BG0 rank 2 and the sprites rank 3.
  for (int32_t v = 1; v <= 8; v++)
    for (int i = 0; i < 7; i++)
      if (level[i] == v) vce.LayerRank[LAYERS[i].tag] = rank++;
}

// Register writes change only the live fields, so code that reads the rc_ copies sees a change
// made during a line from the next latch on.
void vce_latch_line() {
  std::memcpy(vce.rc_priority, vce.priority, sizeof vce.priority);
  vce.rc_picture_mode = vce.picture_mode;
  std::memcpy(vce.rc_palette_offset, vce.palette_offset, sizeof vce.palette_offset);
  vce.rc_ChromaKeyY = vce.ChromaKeyY;
  vce.rc_ChromaKeyU = vce.ChromaKeyU;
  vce.rc_ChromaKeyV = vce.ChromaKeyV;
  vce.rc_CCR = vce.CCR;
  vce.rc_BLE = vce.BLE;
  vce.rc_SPBL = vce.SPBL;
  std::memcpy(vce.rc_coefficients, vce.coefficients, sizeof vce.coefficients);
  vce.dot_clock = (vce.picture_mode & PICTURE_MODE_7MHZ) != 0;
  vce.ratio = vce.dot_clock ? 3 : 4;
  // Has to follow the copies above, because the ranks are worked out from rc_picture_mode and
  // rc_priority.
  vce_resolve_ranks();
}

// Derived fields (ratio, the ranks, the palette cache) and vdc_lag are left out; vce_post_load
// sets them again. A new derived field needs the same treatment there.
static StateVar vce_state_vars[] = {
    STATE_FIELD(vce, AR, STATE_SCALAR),
    STATE_FIELD(vce, priority, STATE_ARRAY16),
    STATE_FIELD(vce, odd_field, STATE_BOOL_SCALAR),
    STATE_FIELD(vce, in_hblank, STATE_BOOL_SCALAR),
    STATE_FIELD(vce, in_vdc_hsync, STATE_BOOL_SCALAR),
    STATE_FIELD(vce, picture_mode, STATE_SCALAR),
    STATE_FIELD(vce, HPhase, STATE_SCALAR),
    STATE_FIELD(vce, HPhaseCounter, STATE_SCALAR),
    STATE_FIELD(vce, vdc_lb_pos, STATE_SCALAR),
    STATE_FIELD(vce, dot_clock, STATE_BOOL_SCALAR),
    STATE_FIELD(vce, clock_divider, STATE_SCALAR),
    STATE_FIELD(vce, vdc_event, STATE_ARRAY32),
    STATE_FIELD(vce, raster_counter, STATE_SCALAR),
    STATE_FIELD(vce, palette_rw_offset, STATE_SCALAR),
    STATE_FIELD(vce, palette_rw_latch, STATE_SCALAR),
    STATE_FIELD(vce, palette_offset, STATE_ARRAY16),
    STATE_FIELD(vce, palette_table, STATE_ARRAY16),
    STATE_FIELD(vce, ChromaKeyY, STATE_SCALAR),
    STATE_FIELD(vce, ChromaKeyU, STATE_SCALAR),
    STATE_FIELD(vce, ChromaKeyV, STATE_SCALAR),
    STATE_FIELD(vce, CCR, STATE_SCALAR),
    STATE_FIELD(vce, BLE, STATE_SCALAR),
    STATE_FIELD(vce, SPBL, STATE_SCALAR),
    STATE_FIELD(vce, coefficients, STATE_ARRAY16),
    STATE_FIELD(vce, rc_priority, STATE_ARRAY16),
    STATE_FIELD(vce, rc_picture_mode, STATE_SCALAR),
    STATE_FIELD(vce, rc_palette_offset, STATE_ARRAY16),
    STATE_FIELD(vce, rc_ChromaKeyY, STATE_SCALAR),
    STATE_FIELD(vce, rc_ChromaKeyU, STATE_SCALAR),
    STATE_FIELD(vce, rc_ChromaKeyV, STATE_SCALAR),
    STATE_FIELD(vce, rc_CCR, STATE_SCALAR),
    STATE_FIELD(vce, rc_BLE, STATE_SCALAR),
    STATE_FIELD(vce, rc_SPBL, STATE_SCALAR),
    STATE_FIELD(vce, rc_coefficients, STATE_ARRAY16),
    STATE_END,
};

// A state file is outside input: every index, loop bound and divisor the line timing and the
// palette port use is brought back into range, so no value can reach outside a buffer, divide
// by zero or keep a frame from ending.
static void vce_post_load() {
  // The register masks here match those of vce_write and vce_write_register, so a loaded register
  // can't hold a value the port could not have stored.
  vce.AR &= AR_MASK;
  vce.priority[0] &= PRIORITY0_MASK;
  vce.priority[1] &= PRIORITY1_MASK;
  vce.palette_rw_offset &= PALETTE_INDEX_MASK;
  for (uint16_t &c : vce.coefficients) c &= COEFFICIENT_MASK;
  vce.palette_offset[3] &= PALETTE_OFFSET3_MASK;
  // Set before clock_divider is checked, since it is that check's upper bound.
  vce.ratio = 4 - (vce.dot_clock ? 1 : 0);
  vce.vdc_lag = 0;
  vce.vdc_lb_pos &= 0x1FF;
  vce.HPhase &= 3;
  // HPhase is masked first because it indexes this table. The counter is then held between 1 and
  // the phase's length, for example 155 for phase 2 at 7.16 MHz.
  const int32_t phase_cycles = LINE_PHASE_CYCLES[vce.HPhase][vce.dot_clock ? 1 : 0];
  if (vce.HPhaseCounter < 1) vce.HPhaseCounter = 1;
  if (vce.HPhaseCounter > phase_cycles) vce.HPhaseCounter = phase_cycles;
  if (vce.clock_divider < 0 || vce.clock_divider >= vce.ratio) vce.clock_divider = 0;
  // The unsigned cast turns a negative line into a huge number, so one comparison catches both
  // ends.
  if (uint32_t(vce.raster_counter) > 262) vce.raster_counter = 0;
  vce_rebuild_palette_cache();
  // The remembered settings belong to the state before the load, and LayerRank is not saved, so a
  // resolve is forced.
  vce.ranks_resolved = false;
  vce_resolve_ranks();
}

bool vce_save_load(StateBuffer *stream, uint32_t load) {
  const bool ok = state_section_save_load(stream, load, vce_state_vars, "VCE", false);
  // Runs whatever ok says, so the fields are in range even when the section reports failure.
  if (load) vce_post_load();
  return ok;
}

static uint16_t vce_read_register() {
  switch (vce.AR) {
    case VCE_PICTURE_MODE: return vce.picture_mode;
    case VCE_PALETTE_ADDRESS: return vce.palette_rw_offset;
    case VCE_PALETTE_DATA:
    case VCE_PALETTE_READ: {
      // The port reads one entry ahead: the caller gets the latch, then the address advances and
      // the latch takes the next entry. After address 5 is written, successive reads return
      // entries 5, 6 and 7; 511 wraps to 0. Reading therefore has a side effect, through register
      // 2 as well as 3.
      const uint16_t value = vce.palette_rw_latch;
      vce.palette_rw_offset = (vce.palette_rw_offset + 1) & PALETTE_INDEX_MASK;
      vce.palette_rw_latch = vce.palette_table[vce.palette_rw_offset];
      return value;
    }
    case VCE_PALETTE_OFFSET0:
    case VCE_PALETTE_OFFSET0 + 1:
    case VCE_PALETTE_OFFSET0 + 2:
    case VCE_PALETTE_OFFSET3: return vce.palette_offset[vce.AR - VCE_PALETTE_OFFSET0];
    case VCE_PRIORITY0: return vce.priority[0];
    case VCE_PRIORITY1: return vce.priority[1];
    case VCE_CHROMA_KEY_Y: return vce.ChromaKeyY;
    case VCE_CHROMA_KEY_U: return vce.ChromaKeyU;
    case VCE_CHROMA_KEY_V: return vce.ChromaKeyV;
    case VCE_CCR: return vce.CCR;
    case VCE_BLE: return vce.BLE;
    case VCE_SPBL: return vce.SPBL;
    default:
      if (vce.AR >= VCE_COEFFICIENT0 && vce.AR < VCE_COEFFICIENT0 + 6)
        return vce.coefficients[vce.AR - VCE_COEFFICIENT0];
      return 0;
  }
}

uint16_t vce_read(uint32_t address) {
  if (address & 4) return vce_read_register();
  uint16_t status = uint16_t(vce.AR | vce.raster_counter << 5 | (vce.odd_field ? 1 : 0) << 14);
  if (vce.raster_counter >= FIRST_VISIBLE_LINE && vce.raster_counter <= LAST_VISIBLE_LINE &&
      !vce.in_hblank)
    status |= STATUS_ACTIVE_DISPLAY;
  return status;
}

// Palette writes are not latched per line: the cache changes at once. The latch keeps the word
// just written rather than the next entry.
static void vce_write_palette(uint16_t value) {
  vce.palette_rw_latch = value;
  vce.palette_table[vce.palette_rw_offset] = value;
  // Must come before the address advances, or the wrong cache entry would be refreshed.
  vce_set_palette_cache(vce.palette_rw_offset);
  vce.palette_rw_offset = (vce.palette_rw_offset + 1) & PALETTE_INDEX_MASK;
}

static void vce_write_register(uint16_t value) {
  switch (vce.AR) {
    case VCE_PICTURE_MODE: vce.picture_mode = value; break;
    case VCE_PALETTE_ADDRESS:  // palette port address; the read latch takes that entry
      vce.palette_rw_offset = value & PALETTE_INDEX_MASK;
      vce.palette_rw_latch = vce.palette_table[vce.palette_rw_offset];
      break;
    case VCE_PALETTE_DATA: vce_write_palette(value); break;
    case VCE_PALETTE_OFFSET0:
    case VCE_PALETTE_OFFSET0 + 1:
    case VCE_PALETTE_OFFSET0 + 2: vce.palette_offset[vce.AR - VCE_PALETTE_OFFSET0] = value; break;
    case VCE_PALETTE_OFFSET3: vce.palette_offset[3] = value & PALETTE_OFFSET3_MASK; break;
    case VCE_PRIORITY0: vce.priority[0] = value & PRIORITY0_MASK; break;
    case VCE_PRIORITY1: vce.priority[1] = value & PRIORITY1_MASK; break;
    case VCE_CHROMA_KEY_Y: vce.ChromaKeyY = value; break;
    case VCE_CHROMA_KEY_U: vce.ChromaKeyU = value; break;
    case VCE_CHROMA_KEY_V: vce.ChromaKeyV = value; break;
    case VCE_CCR: vce.CCR = value; break;
    case VCE_BLE: vce.BLE = value; break;
    case VCE_SPBL: vce.SPBL = value; break;
    // Register 3 and registers 22-31 also arrive here, and writes to them are ignored.
    default:
      if (vce.AR >= VCE_COEFFICIENT0 && vce.AR < VCE_COEFFICIENT0 + 6)
        vce.coefficients[vce.AR - VCE_COEFFICIENT0] = value & COEFFICIENT_MASK;
      break;
  }
}

// Address bit 2 clear selects a register, and that choice holds for later data accesses, reads
// included, until another select.
void vce_write(uint32_t address, uint16_t value) {
  if (address & 4)
    vce_write_register(value);
  else
    vce.AR = value & AR_MASK;
}
