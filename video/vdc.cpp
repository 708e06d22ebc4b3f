// HuC6270 VDC: the register file behind its two ports, deferred CPU access to VRAM, the VRAM and
// sprite-table DMAs, the decoded tile cache, and the instance's life cycle and save-state section.
#include "video/vdc.h"

#include <cstring>
#include <new>

#include "core/state.h"
#include "video/vdc_internal.h"

namespace {

constexpr uint32_t VDC_PORT_ADDRESS = 0;  // write: register select; read: status
constexpr uint32_t VDC_PORT_DATA = 1;

constexpr uint8_t SELECT_MASK = 0x1F;
constexpr uint16_t RCR_MASK = 0x3FF;
constexpr uint16_t BXR_MASK = 0x3FF;
constexpr uint16_t BYR_MASK = 0x1FF;
// Indexed by a two-bit field of CR, so four entries cover every value it can take; the steps are
// in words.
constexpr uint16_t INCREMENTS[4] = {1, 32, 64, 128};

enum VdcRegister : uint8_t {
  REG_MAWR = 0, REG_MARR = 1, REG_VRAM_DATA = 2, REG_CR = 5, REG_RCR = 6, REG_BXR = 7,
  REG_BYR = 8, REG_MWR = 9, REG_HSR = 10, REG_HDR = 11, REG_VSR = 12, REG_VDR = 13,
  REG_VCR = 14, REG_DCR = 15, REG_SOUR = 16, REG_DESR = 17, REG_LENR = 18, REG_SATB = 19,
};

// A word budget larger than any transfer (65,536 words, two operations each).
constexpr int32_t VRAM_DMA_UNLIMITED_OPERATIONS = 2 * 0x10000 + 2;

inline uint16_t vdc_increment(const VdcState *vdc) {
  return INCREMENTS[(vdc->CR >> CR_INCREMENT_SHIFT) & 3];
}

// Word a's row of its tile: planes 0-1 in the low and high byte of the row's first word, 2-3 in
// its partner eight words on.
void vdc_update_tile_row(VdcState *vdc, uint32_t a) {
  // Masking with 7 drops bit 3, so either word of a row's pair leads to the same row: addresses
  // 0x25 and 0x2D both give tile 2, row 5, and both words are read again whichever one changed.
  const uint32_t tile = a >> 4, row = a & 7;
  const uint32_t w0 = vdc->VRAM[tile * 16 + row], w1 = vdc->VRAM[tile * 16 + row + 8];
  uint8_t *out = vdc->bg_tile_cache[tile][row];
  for (int x = 0; x < 8; x++) {
    // Bit 7 of each byte is the leftmost pixel. With w0 = 0x8001 and w1 = 0, pixel 0 takes bit 15
    // and becomes 2, pixel 7 takes bit 0 and becomes 1, and the rest are 0.
    const int b = 7 - x;
    out[x] = uint8_t(((w0 >> b) & 1) | ((w0 >> (b + 8)) & 1) << 1 | ((w1 >> b) & 1) << 2 |
                     ((w1 >> (b + 8)) & 1) << 3);
  }
}

// CPU writes and VRAM DMA both store through here, which keeps the decoded tile row in step with
// VRAM. A write at or past vram_size is dropped without any error.
void vdc_store_vram(VdcState *vdc, uint16_t address, uint16_t value) {
  if (address >= vdc->vram_size) return;
  vdc->VRAM[address] = value;
  vdc_update_tile_row(vdc, address);
}

// The pending write goes first, then the pending read, whatever blocks VRAM.
void vdc_perform_pending(VdcState *vdc) {
  if (vdc->pending_write) {
    vdc_store_vram(vdc, vdc->pending_write_addr, vdc->pending_write_latch);
    vdc->pending_write = false;
  }
  if (vdc->pending_read) {
    vdc->read_buffer = vdc->VRAM[vdc->pending_read_addr];
    vdc->pending_read = false;
  }
}

// There is one slot for a waiting access, so an earlier one is completed before its fields are
// reused. The address is captured before MARR moves on, so a delayed read still fetches the old
// address. The 16-bit sum wraps: 0xFFF0 with a step of 32 becomes 0x0010.
void vdc_start_read(VdcState *vdc) {
  vdc_finish_pending(vdc);
  vdc->pending_read = true;
  vdc->pending_read_addr = vdc->MARR;
  vdc->MARR = uint16_t(vdc->MARR + vdc_increment(vdc));
  vdc_commit_pending(vdc);
}

// Same order as vdc_start_read, but with MAWR. The value is latched because VRAM may not take it
// until a DMA has ended, by which time MAWR already points at the next word.
void vdc_start_write(VdcState *vdc, uint16_t value) {
  vdc_finish_pending(vdc);
  vdc->pending_write = true;
  vdc->pending_write_addr = vdc->MAWR;
  vdc->pending_write_latch = value;
  vdc->MAWR = uint16_t(vdc->MAWR + vdc_increment(vdc));
  vdc_commit_pending(vdc);
}

void vdc_write_register(VdcState *vdc, uint16_t value) {
  // VRAM data writes are left out here; if one cuts a DMA short, vdc_finish_pending makes this
  // call itself.
  if (vdc->select != REG_MAWR && vdc->select != REG_VRAM_DATA) vdc_forget_quiet(vdc);
  switch (vdc->select) {
    case REG_MAWR: vdc->MAWR = value; break;
    case REG_MARR:
      // Setting the address also starts the first read, so the buffer can be filled before the
      // data port is read. Writing 0x100 with a step of 1 queues a read of 0x100 and leaves MARR
      // at 0x101.
      vdc->MARR = value;
      vdc_start_read(vdc);
      break;
    case REG_VRAM_DATA: vdc_start_write(vdc, value); break;
    case REG_CR: vdc->CR = value; break;
    case REG_RCR: vdc->RCR = value & RCR_MASK; break;
    case REG_BXR: vdc->BXR = value & BXR_MASK; break;
    case REG_BYR:  // the next line shows the written row plus one
      vdc->BYR = value & BYR_MASK;
      vdc->BG_YMoo = vdc->BYR;
      break;
    case REG_MWR: vdc->MWR = value; break;
    case REG_HSR: vdc->HSR = value; break;
    case REG_HDR: vdc->HDR = value; break;
    case REG_VSR: vdc->VSR = value; break;
    case REG_VDR: vdc->VDR = value; break;
    case REG_VCR: vdc->VCR = value; break;
    case REG_DCR: vdc->DCR = value; break;
    case REG_SOUR: vdc->SOUR = value; break;
    case REG_DESR: vdc->DESR = value; break;
    case REG_LENR:
      // The length write is what requests the transfer. LENR holds the word count less one, so 0
      // asks for one word and 0xFFFF for 65,536.
      vdc->LENR = value;
      vdc->DMAPending = true;
      break;
    case REG_SATB:
      vdc->SATB = value;
      // Each write requests another copy, even when the address is unchanged.
      vdc->SATBPending = true;
      break;
    default: break;  // 3, 4 and 20-31 hold no register
  }
}

// The sprite list travels in save states as 128 packed little-endian records of 17 bytes.
void put_le(uint8_t *&p, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) *p++ = uint8_t(value >> (8 * i));
}

uint32_t get_le(const uint8_t *&p, int bytes) {
  uint32_t value = 0;
  for (int i = 0; i < bytes; i++) value |= uint32_t(*p++) << (8 * i);
  return value;
}

// Field order and widths must match vdc_unpack_sprites exactly, since the records carry no tags: 4
// + 4 + 1 bytes, then four planes of 2, make the 17.
void vdc_pack_sprites(VdcState *vdc) {
  uint8_t *p = vdc->extra_state;
  for (const SpriteLineEntry &s : vdc->sprites) {
    put_le(p, s.x, 4);
    put_le(p, s.flags, 4);
    put_le(p, s.palette, 1);
    for (uint16_t plane : s.plane) put_le(p, plane, 2);
  }
}

void vdc_unpack_sprites(VdcState *vdc) {
  const uint8_t *p = vdc->extra_state;
  for (SpriteLineEntry &s : vdc->sprites) {
    s.x = get_le(p, 4);
    s.flags = get_le(p, 4);
    s.palette = uint8_t(get_le(p, 1));
    for (uint16_t &plane : s.plane) plane = uint16_t(get_le(p, 2));
  }
}

int32_t clamp_i32(int32_t value, int32_t low, int32_t high) {
  return value < low ? low : value > high ? high : value;
}

// A loaded section is outside input: every value that indexes a buffer, bounds a loop or sets a
// step length is brought into the range the registers and phase machines can produce.
void vdc_bound_loaded_state(VdcState *vdc) {
  vdc->select &= SELECT_MASK;
  vdc->RCR &= RCR_MASK;
  vdc->BXR &= BXR_MASK;
  vdc->BYR &= BYR_MASK;
  // An unknown phase restarts at 0 instead of being clamped to the nearest valid one.
  if (vdc->HPhase < 0 || vdc->HPhase > 6) vdc->HPhase = 0;
  if (vdc->VPhase < 0 || vdc->VPhase > 3) vdc->VPhase = 0;
  vdc->HPhaseCounter = clamp_i32(vdc->HPhaseCounter, 1, VDC_LINE_BUFFER_PIXELS);
  vdc->VPhaseCounter = clamp_i32(vdc->VPhaseCounter, 0, 0x200);
  vdc->HSW_cache &= 0x1F;
  vdc->HDS_cache &= 0x7F;
  vdc->HDW_cache &= 0x7F;
  vdc->HDE_cache &= 0x7F;
  vdc->VSW_cache &= 0x1F;
  vdc->VDS_cache &= 0xFF;
  vdc->VDW_cache &= 0x1FF;
  vdc->VCR_cache &= 0xFF;
  // This is the odd clock left after pairing clocks into DMA operations, so only 0 and 1 can
  // occur.
  vdc->VDMA_CycleCounter &= 1;
  // Line and scroll counters restart every frame and stay far below 0x10000; a hostile one near
  // the i32 limit would overflow at its next increment.
  vdc->RCRCount = clamp_i32(vdc->RCRCount, 0, 0xFFFF);
  vdc->BG_YMoo = clamp_i32(vdc->BG_YMoo, 0, 0xFFFF);
  vdc->BG_YOffset = clamp_i32(vdc->BG_YOffset, 0, 0xFFFF);
  vdc->BG_XOffset = clamp_i32(vdc->BG_XOffset, 0, 0xFFFF);
  vdc->sat_dma_counter = clamp_i32(vdc->sat_dma_counter, 0, VDC_SAT_DMA_CLOCKS);
  vdc->sprite_cg_fetch_counter = clamp_i32(vdc->sprite_cg_fetch_counter, 0, 4 * VDC_SPRITES_PER_LINE);
  vdc->mystery_counter = clamp_i32(vdc->mystery_counter, 0, 48);
  // unlimited_sprites belongs to the instance and is not in the section, so a state saved with a
  // longer sprite list is cut to what this instance allows.
  const int32_t limit = vdc->unlimited_sprites ? VDC_SPRITE_LIST_ENTRIES : VDC_SPRITES_PER_LINE;
  vdc->active_sprites = clamp_i32(vdc->active_sprites, 0, limit);
  for (SpriteLineEntry &s : vdc->sprites) {
    s.x &= 0x7FF;
    s.flags &= 0x1FFFF;
    s.palette &= 0xF0;
  }
  // The position is bounded first because the room left is computed from it; together they cannot
  // run past the end of the line buffer.
  vdc->output_pos = clamp_i32(vdc->output_pos, 0, VDC_LINE_BUFFER_PIXELS);
  vdc->output_left = clamp_i32(vdc->output_left, 0, VDC_LINE_BUFFER_PIXELS - vdc->output_pos);
}

}  // namespace

// Returns null if allocation fails; otherwise the caller releases the instance with vdc_free.
// vram_size is in words. The instance is only zeroed here: vdc_power sets the nonzero starting
// values, such as the phase counters.
VdcState *vdc_create(bool unlimited_sprites, int32_t vram_size) {
  VdcState *vdc = new (std::nothrow) VdcState;
  if (!vdc) return nullptr;
  // Clearing the whole struct this way, here and in vdc_power, requires VdcState to stay plain
  // data: a member with its own constructor or a virtual function would be overwritten.
  std::memset(vdc, 0, sizeof *vdc);
  vdc->unlimited_sprites = unlimited_sprites;
  vdc->vram_size = clamp_i32(vram_size, 0, VDC_VRAM_MAX_WORDS);
  return vdc;
}

void vdc_free(VdcState *vdc) { delete vdc; }

void vdc_set_irq_hook(VdcState *vdc, VdcIrqHook hook) { vdc->irq_hook = hook; }

// Configuration, the interrupt hook and the two external sync inputs survive; everything else is
// cleared. A new setting that must outlast power-on has to be saved and restored here as well. The
// tile cache needs no rebuild, because all-zero VRAM decodes to all-zero pixels.
void vdc_power(VdcState *vdc) {
  const int32_t vram_size = vdc->vram_size;
  const bool unlimited_sprites = vdc->unlimited_sprites;
  const bool phase_stepping = vdc->phase_stepping;
  const VdcIrqHook irq_hook = vdc->irq_hook;
  const bool in_exhsync = vdc->in_exhsync, in_exvsync = vdc->in_exvsync;
  std::memset(vdc, 0, sizeof *vdc);
  vdc->vram_size = vram_size;
  vdc->unlimited_sprites = unlimited_sprites;
  vdc->phase_stepping = phase_stepping;
  vdc->irq_hook = irq_hook;
  vdc->in_exhsync = in_exhsync;
  vdc->in_exvsync = in_exvsync;
  vdc->pending_read_addr = vdc->read_buffer = 0xFFFF;
  vdc->pending_write_addr = vdc->pending_write_latch = 0xFFFF;
  vdc->HPhaseCounter = 1;
  vdc->VPhaseCounter = 1;
}

bool vdc_save_load(VdcState *vdc, StateBuffer *stream, uint32_t load, const char *name) {
  // Packing happens on loads too, so if a load leaves extra_state untouched, unpacking it gives
  // back the current sprites.
  vdc_pack_sprites(vdc);
  const StateVar vars[] = {
      STATE_FIELD(*vdc, in_exhsync, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, in_exvsync, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, sat_dma_counter, STATE_SCALAR),
      STATE_FIELD(*vdc, select, STATE_SCALAR),
      STATE_FIELD(*vdc, MAWR, STATE_SCALAR),
      STATE_FIELD(*vdc, MARR, STATE_SCALAR),
      STATE_FIELD(*vdc, CR, STATE_SCALAR),
      STATE_FIELD(*vdc, CR_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, RCR, STATE_SCALAR),
      STATE_FIELD(*vdc, BXR, STATE_SCALAR),
      STATE_FIELD(*vdc, BYR, STATE_SCALAR),
      STATE_FIELD(*vdc, MWR, STATE_SCALAR),
      STATE_FIELD(*vdc, HSR, STATE_SCALAR),
      STATE_FIELD(*vdc, HDR, STATE_SCALAR),
      STATE_FIELD(*vdc, VSR, STATE_SCALAR),
      STATE_FIELD(*vdc, VDR, STATE_SCALAR),
      STATE_FIELD(*vdc, VCR, STATE_SCALAR),
      STATE_FIELD(*vdc, DCR, STATE_SCALAR),
      STATE_FIELD(*vdc, SOUR, STATE_SCALAR),
      STATE_FIELD(*vdc, DESR, STATE_SCALAR),
      STATE_FIELD(*vdc, LENR, STATE_SCALAR),
      STATE_FIELD(*vdc, SATB, STATE_SCALAR),
      STATE_FIELD(*vdc, VDMA_CycleCounter, STATE_SCALAR),
      STATE_FIELD(*vdc, RCRCount, STATE_SCALAR),
      STATE_FIELD(*vdc, pending_read, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, pending_read_addr, STATE_SCALAR),
      STATE_FIELD(*vdc, read_buffer, STATE_SCALAR),
      STATE_FIELD(*vdc, write_latch, STATE_SCALAR),
      STATE_FIELD(*vdc, pending_write, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, pending_write_addr, STATE_SCALAR),
      STATE_FIELD(*vdc, pending_write_latch, STATE_SCALAR),
      STATE_FIELD(*vdc, status, STATE_SCALAR),
      STATE_FIELD(*vdc, SAT, STATE_ARRAY16),
      STATE_BLOCK(vdc->VRAM, uint32_t(vdc->vram_size) * 2, STATE_ARRAY16, "VRAM"),
      STATE_FIELD(*vdc, DMAReadBuffer, STATE_SCALAR),
      STATE_FIELD(*vdc, DMAReadWrite, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, DMARunning, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, DMAPending, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, SATBPending, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, burst_mode, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, BG_YOffset, STATE_SCALAR),
      STATE_FIELD(*vdc, BG_XOffset, STATE_SCALAR),
      STATE_FIELD(*vdc, HSW_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, HDS_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, HDW_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, HDE_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, VDS_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, VSW_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, VDW_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, VCR_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, MWR_cache, STATE_SCALAR),
      STATE_FIELD(*vdc, BG_YMoo, STATE_SCALAR),
      STATE_FIELD(*vdc, NeedRCRInc, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, NeedVBIRQTest, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, NeedSATDMATest, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, NeedBGYInc, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, HPhase, STATE_SCALAR),
      STATE_FIELD(*vdc, VPhase, STATE_SCALAR),
      STATE_FIELD(*vdc, HPhaseCounter, STATE_SCALAR),
      STATE_FIELD(*vdc, VPhaseCounter, STATE_SCALAR),
      STATE_FIELD(*vdc, sprite_cg_fetch_counter, STATE_SCALAR),
      STATE_FIELD(*vdc, mystery_counter, STATE_SCALAR),
      STATE_FIELD(*vdc, mystery_phase, STATE_BOOL_SCALAR),
      STATE_FIELD(*vdc, active_sprites, STATE_SCALAR),
      STATE_VAR_NAMED(vdc->extra_state, STATE_BYTES, "ExtraState"),
      STATE_END,
  };
  const bool ok = state_section_save_load(stream, load, vars, name, false);
  // These steps run even when ok is false, as some fields may already have been replaced.
  // Unpacking comes before bounding, which also masks the sprite entries, and the tile cache,
  // which is not saved, is decoded from the VRAM now in place.
  if (load) {
    vdc_unpack_sprites(vdc);
    vdc_bound_loaded_state(vdc);
    vdc_forget_quiet(vdc);
    vdc_rebuild_tile_cache(vdc);
  }
  return ok;
}

// The bus may reach the ports before power-on has created the instances: reads give 0.
uint16_t vdc_read16(VdcState *vdc, uint32_t port, bool peek) {
  if (!vdc) return 0;
  if ((port & 1) == VDC_PORT_ADDRESS) {
    // The busy bit is not stored in status but derived from the pending flags at each read, so
    // clearing status below does not hide an access that is still waiting.
    const uint16_t value =
        uint16_t(vdc->status | (vdc->pending_read || vdc->pending_write ? STATUS_BUSY : 0));
    // Reading status acknowledges the interrupt: all its flags are cleared and the line is
    // lowered. A peek must leave both alone.
    if (!peek) {
      vdc->status = 0;
      if (vdc->irq_hook) vdc->irq_hook(0);
    }
    return value;
  }
  // A peek returns the buffer as it stands, even if a read that would refill it is still waiting.
  if (peek) return vdc->read_buffer;
  // The waiting read must land before the buffer is taken, and the value is copied out before the
  // next read can replace it. After MARR is set to 0x100 with a step of 1, the first data read
  // returns word 0x100 and queues 0x101. With any other register selected, the buffer is returned
  // without advancing.
  vdc_finish_pending(vdc);
  const uint16_t value = vdc->read_buffer;
  if (vdc->select == REG_VRAM_DATA) vdc_start_read(vdc);
  return value;
}

void vdc_write16(VdcState *vdc, uint32_t port, uint16_t value) {
  if (!vdc) return;
  if ((port & 1) == VDC_PORT_ADDRESS)
    vdc->select = uint8_t(value & SELECT_MASK);
  else
    vdc_write_register(vdc, value);
}

// HDW_cache counts eight-pixel columns less one: 31 gives 256 pixels, subject to the cap.
int32_t vdc_display_width(const VdcState *vdc) {
  const int32_t width = (vdc->HDW_cache + 1) * 8;
  return width > VDC_RENDER_MAX_PIXELS ? VDC_RENDER_MAX_PIXELS : width;
}

// Needed whenever VRAM changes other than through vdc_store_vram. Visiting the first eight words
// of a tile is enough, since each call also reads the partner word.
void vdc_rebuild_tile_cache(VdcState *vdc) {
  for (uint32_t tile = 0; tile < uint32_t(VDC_TILES); tile++)
    for (uint32_t row = 0; row < 8; row++) vdc_update_tile_row(vdc, tile * 16 + row);
}


void vdc_commit_waiting_access(VdcState *vdc) {
  // Any one of these three holds VRAM; the access then stays pending until a later call finds them
  // all clear.
  if (vdc->sat_dma_counter > 0 || vdc->DMARunning || vdc->mystery_phase) return;
  vdc_perform_pending(vdc);
}

// A second access waits for the first: whatever holds VRAM ends at once, without wait cycles.
void vdc_finish_pending(VdcState *vdc) {
  if (!vdc->pending_read && !vdc->pending_write) return;
  if (vdc->DMARunning || vdc->sat_dma_counter > 0) vdc_forget_quiet(vdc);
  // The transfer may itself perform the pending access when it ends; the last line of this
  // function then finds nothing to do.
  if (vdc->DMARunning) vdc_do_vram_dma(vdc, 0, true);
  if (vdc->sat_dma_counter > 0) {
    // Ends the sprite-table DMA as vdc_end_sat_dma does. The table was already copied when the DMA
    // started, so only the busy time is lost.
    vdc->sat_dma_counter = 0;
    if (vdc->DCR & DCR_IRQ_SAT_DMA) vdc_raise(vdc, STATUS_SAT_DMA_END);
    vdc->burst_mode = true;
  }
  vdc_perform_pending(vdc);
}


// VRAM-to-VRAM DMA: a read and a write of two dot clocks each per word.
void vdc_start_vram_dma(VdcState *vdc) {
  vdc->DMAPending = false;
  vdc->VDMA_CycleCounter = 0;
  vdc->DMAReadWrite = false;
  vdc->DMARunning = true;
}

int32_t vdc_vram_dma_clocks_left(const VdcState *vdc) {
  // Two operations per word, less one if the current word has been read, at two clocks each, less
  // any clock carried over. LENR = 3 with a write due and one clock carried gives (8 - 1) * 2 - 1
  // = 13.
  return ((int32_t(vdc->LENR) + 1) * 2 - int32_t(vdc->DMAReadWrite)) * 2 - vdc->VDMA_CycleCounter;
}

// clocks is ignored when to_completion is set; the budget then exceeds any transfer, so the loop
// ends on LENR.
void vdc_do_vram_dma(VdcState *vdc, int32_t clocks, bool to_completion) {
  int32_t budget;
  if (to_completion) {
    vdc->VDMA_CycleCounter = 0;
    budget = VRAM_DMA_UNLIMITED_OPERATIONS;
  } else {
    // Two clocks buy one operation and an odd one is carried: 5 clocks perform two operations and
    // keep 1, then 3 more make 4 and perform another two.
    const int32_t total = clocks + vdc->VDMA_CycleCounter;
    vdc->VDMA_CycleCounter = total & 1;
    budget = total >> 1;
    if (budget <= 0) return;
  }
  for (;;) {
    if (!vdc->DMAReadWrite) {
      vdc->DMAReadBuffer = vdc->VRAM[vdc->SOUR];
      vdc->DMAReadWrite = true;
      // Stopping between the halves of a word is fine: DMAReadBuffer and DMAReadWrite let the next
      // call resume with the write.
      if (--budget <= 0) return;
    }
    vdc_store_vram(vdc, vdc->DESR, vdc->DMAReadBuffer);
    vdc->SOUR = uint16_t(vdc->SOUR + ((vdc->DCR & DCR_SOURCE_DOWN) ? -1 : 1));
    vdc->DESR = uint16_t(vdc->DESR + ((vdc->DCR & DCR_DEST_DOWN) ? -1 : 1));
    // Tested before the decrement, so LENR = 0 still moves one word and LENR finishes at 0xFFFF.
    // The last word leaves the loop before the budget check, so a transfer that uses its budget
    // exactly still ends in this call.
    const bool last = vdc->LENR == 0;
    vdc->LENR = uint16_t(vdc->LENR - 1);
    if (last) break;
    vdc->DMAReadWrite = false;
    if (--budget <= 0) return;
  }
  vdc->DMARunning = false;
  vdc->VDMA_CycleCounter = 0;  // a clock left over in the run step that ended it counts for nothing
  // If the sprite-table DMA or mystery_phase still holds VRAM, the CPU's access keeps waiting.
  if (vdc->sat_dma_counter <= 0 && !vdc->mystery_phase) vdc_perform_pending(vdc);
  if (vdc->DCR & DCR_IRQ_VRAM_DMA) vdc_raise(vdc, STATUS_VRAM_DMA_END);
}


// Sprite-table DMA: the copy is made at once; the VDC then counts as busy for 1,024 dot clocks.
void vdc_start_sat_dma(VdcState *vdc) {
  vdc->SATBPending = false;
  // Set before the range check, so a table address outside VRAM still takes the full busy time and
  // SAT keeps its old contents.
  vdc->sat_dma_counter = VDC_SAT_DMA_CLOCKS;
  const int32_t start = vdc->SATB;
  if (start >= vdc->vram_size) return;
  // A table that starts near the end of VRAM is copied only as far as VRAM goes, and the remaining
  // SAT entries keep their old values. With 0x8000 words and SATB = 0x7FF0, at most 16 words are
  // copied.
  int32_t words = vdc->vram_size - start;
  if (words > VDC_SAT_WORDS) words = VDC_SAT_WORDS;
  std::memcpy(vdc->SAT, vdc->VRAM + start, size_t(words) * sizeof(uint16_t));
}

void vdc_end_sat_dma(VdcState *vdc) {
  vdc->sat_dma_counter = 0;
  if (vdc->DCR & DCR_IRQ_SAT_DMA) vdc_raise(vdc, STATUS_SAT_DMA_END);
  // A VRAM DMA still running keeps the CPU's access waiting, and vdc_do_vram_dma performs it at
  // its own end.
  if (!vdc->DMARunning && !vdc->mystery_phase) vdc_perform_pending(vdc);
  vdc->burst_mode = true;
}
