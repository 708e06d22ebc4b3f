// torvane-workloads: writes the synthetic 1 MB BIOS images that the benchmarks run, each shaped like part of a real game's load.
//
//   cpu-loop  integer ALU work, loads, stores and branches in RAM with the instruction cache on
//   cpu-loop-nocache  the same loop with the instruction cache left off, every fetch a RAM read
//   king-bg   KING's four backgrounds (BG0 affine, tiles and bitmaps) drawn and scrolled every frame
//   idle      HALT until the next timer interrupt: the cost of a frame with nothing to do
//   rainbow-movie  a full-screen RAINBOW movie: 15 transform-coded pictures of 15 blocks from
//             KRAM, a new picture every frame
//   sound     six sound-generator channels (two of them noise) and both ADPCM channels looping
//             over a buffer in KRAM, all at full volume
//   demo      the backgrounds of king-bg with one steady tone: a picture and a sound for someone
//             without a console BIOS (./run.sh --demo)
//   vdc       both VDCs with a 64x32-tile background scrolled every frame and 64 sprites of mixed
//             sizes moved every frame through a rewritten sprite table copied by DMA
//   gpu3d     the HuC6273 drawing 300 lit, textured triangles from a command list every frame,
//             the light moving, and swapping its buffers with a background fill each frame
//   cdrom     CD-DA from an audio track in turn with data sectors streamed by DMA into KRAM, 16
//             a command (a read stops CD-DA); its disc is DIR/cdrom.cue with cdrom-disc.img
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/rainbow_encoder.h"
#include "tests/support/scsi_routines.h"
#include "tests/support/v810_asm.h"

static constexpr uint32_t BIOS_BASE = 0xFFF00000;
static constexpr uint32_t RESET_VECTOR = 0xFFFFFFF0;
// The interrupt controller hands level 8 + priority; level 8 enters at 0xFFFFFE00 | 8 << 4.
static constexpr uint32_t LEVEL8_VECTOR = 0xFFFFFE80;
static constexpr uint32_t STACK_TOP = 0x001FFFF0;

// I/O addresses.
static constexpr int32_t VCE_AR = 0x300, VCE_DATA = 0x304;
static constexpr int32_t KING_AR = 0x600, KING_DATA_LO = 0x604, KING_DATA_HI = 0x606;
static constexpr int32_t IRQ_MASK = 0xE40, IRQ_PRIORITY_LOW_SOURCES = 0xEC0;
static constexpr int32_t TIMER_CONTROL = 0xF00, TIMER_PERIOD = 0xF80;

// Timer units are 15 CPU cycles; 23,933 units are one 263-line frame (358,995 cycles).
static constexpr uint32_t TIMER_FRAME_UNITS = 23933;
static constexpr uint32_t TIMER_RUN_WITH_IRQ = 0b011;  // bit 0 interrupt enable, bit 1 run
static constexpr uint32_t IRQ_MASK_ALL = 0x7F;
static constexpr uint32_t IRQ_MASK_ALL_BUT_TIMER = 0x3F;  // source 1 is bit 6
static constexpr uint32_t CHCW_ICE = 0b10;                // instruction cache enable

// KING registers (the address register's values).
static constexpr uint32_t KING_KRAMWA = 0x0D, KING_KRAM_DATA = 0x0E, KING_PAGE_SETTING = 0x0F;
static constexpr uint32_t KING_BGMODE = 0x10, KING_PRIORITY = 0x12, KING_MPROG_ADDRESS = 0x13;
static constexpr uint32_t KING_MPROG_DATA = 0x14, KING_MPROG_CONTROL = 0x15, KING_BG_SCROLL_MODE = 0x16;
static constexpr uint32_t KING_BG0_BAT = 0x20, KING_BG0_CG = 0x21, KING_BG0_SUB_CG = 0x23;
static constexpr uint32_t KING_BG0_SIZE = 0x2C;
static constexpr uint32_t KING_BG0_XSCROLL = 0x30, KING_BG0_YSCROLL = 0x31;
// VCE registers (its address register's values).
static constexpr uint32_t VCE_PICTURE_MODE = 0, VCE_PALETTE_ADDRESS = 1, VCE_PALETTE_DATA = 2;
static constexpr uint32_t VCE_PALETTE_OFFSET_BG01 = 5, VCE_PRIORITY_KING = 9;
static constexpr uint32_t VCE_PRIORITY_VDC_RAINBOW = 8;
static constexpr uint32_t PICTURE_MODE_RAINBOW = 1u << 14;
static constexpr uint32_t KING_RAINBOW_CONTROL = 0x40, KING_RAINBOW_KRAMA = 0x41, KING_RAINBOW_START = 0x42;
static constexpr uint32_t KING_RAINBOW_BLOCKS = 0x43, KING_RASTER_LINE = 0x44;
static constexpr int32_t IRQ_PRIORITY_HIGH_SOURCES = 0xE80;  // sources 4-7
static constexpr uint32_t IRQ_MASK_ALL_BUT_KING = 0x7B;      // source 5 is bit 2
static constexpr int32_t RAINBOW_CONTROL_IO = 0x204;
static constexpr uint32_t PICTURE_MODE_KING_BGS = 0xFu << 10;  // BG0-BG3 shown

// OUT.H of an immediate to an I/O address, through r10.
static void out_h_imm(V810Asm &a, uint32_t value, int32_t port) {
  a.movea(int32_t(value), R0, R10);
  a.out_h(R10, port, R0);
}

static void king_write(V810Asm &a, uint32_t reg, uint32_t value) {
  out_h_imm(a, reg, KING_AR);
  out_h_imm(a, value & 0xFFFF, KING_DATA_LO);
}

static void vce_write(V810Asm &a, uint32_t reg, uint32_t value) {
  out_h_imm(a, reg, VCE_AR);
  out_h_imm(a, value & 0xFFFF, VCE_DATA);
}

// The timer raises source 1 once a frame; it gets priority 0 (level 8) and is the only source let through.
static constexpr int32_t VDC_AR[2] = {0x400, 0x500}, VDC_DATA[2] = {0x404, 0x504};
static constexpr uint32_t VDC_MAWR = 0, VDC_VWR = 2, VDC_CR = 5, VDC_BXR = 7, VDC_BYR = 8;
static constexpr uint32_t VDC_MWR = 9, VDC_HSR = 10, VDC_HDR = 11, VDC_VSR = 12, VDC_VDR = 13;
static constexpr uint32_t VDC_VCR = 14, VDC_DCR = 15, VDC_SATB = 19;

static void vdc_write(V810Asm &a, int chip, uint32_t reg, uint32_t value) {
  out_h_imm(a, reg, VDC_AR[chip]);
  out_h_imm(a, value & 0xFFFF, VDC_DATA[chip]);
}

// A real BIOS gives both VDCs their display geometry at once: a 256-dot window in a 341-dot line
// and 240 shown lines in a 263-line frame. Every workload starts with it, so the figures show a
// game's machine rather than VDCs left at their power-on geometry (lines of 32 dot clocks).
static void vdc_set_bios_geometry(V810Asm &a) {
  for (int chip = 0; chip < 2; chip++) {
    vdc_write(a, chip, VDC_HSR, 0x0202);
    vdc_write(a, chip, VDC_HDR, 0x031F);
    vdc_write(a, chip, VDC_VSR, 0x1102);
    vdc_write(a, chip, VDC_VDR, 239);
    vdc_write(a, chip, VDC_VCR, 4);
  }
}

static void start_frame_timer(V810Asm &a) {
  out_h_imm(a, IRQ_MASK_ALL, IRQ_MASK);
  out_h_imm(a, 0, IRQ_PRIORITY_LOW_SOURCES);
  out_h_imm(a, IRQ_MASK_ALL_BUT_TIMER, IRQ_MASK);
  out_h_imm(a, TIMER_FRAME_UNITS, TIMER_PERIOD);
  out_h_imm(a, TIMER_RUN_WITH_IRQ, TIMER_CONTROL);
  a.ldsr(R0, SR_PSW);  // NP, EP and ID clear, interrupt level mask 0
}

static void halt_forever(V810Asm &a) {
  a.label("idle");
  a.halt();
  a.br("idle");
}

// The interrupt entry jumps to the handler; the handler acknowledges the timer first.
static void timer_handler_head(V810Asm &a) {
  a.label("timer_irq");
  out_h_imm(a, TIMER_RUN_WITH_IRQ, TIMER_CONTROL);
}

static void vectors(V810Asm &a, bool with_timer) {
  if (with_timer) {
    a.org(LEVEL8_VECTOR);
    a.jr("timer_irq");
  }
  a.org(RESET_VECTOR);
  a.jr_abs(BIOS_BASE);
}

// r20 counts the interrupts taken, so a run can be checked from its state.
static std::vector<uint8_t> build_idle() {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  a.mov_imm(0, R20);
  start_frame_timer(a);
  halt_forever(a);
  timer_handler_head(a);
  a.add_imm(1, R20);
  a.reti();
  vectors(a, true);
  return a.bios_image();
}

// Integer work over a 1 KB table in RAM: loads, ALU, a data-dependent branch, a multiply and
// stores, from code copied into RAM and run with the instruction cache on.
static constexpr uint32_t RAM_CODE = 0x00008000;
static constexpr uint32_t RAM_TABLE = 0x00010000;
static constexpr uint32_t TABLE_WORDS = 256;

static std::vector<uint8_t> cpu_loop_routine() {
  V810Asm r(RAM_CODE);
  r.mov32(0x12345678, R21);
  r.mov32(0x9E3779B9, R27);
  r.label("outer");
  r.mov32(RAM_TABLE, R20);
  r.movea(TABLE_WORDS, R0, R22);
  r.label("inner");
  r.ld_w(0, R20, R23);
  r.add(R23, R21);
  r.xor_(R21, R24);
  r.shl_imm(1, R24);
  r.sub(R22, R24);
  r.mov(R21, R25);
  r.andi(1, R25, R25);
  r.bz("even");
  r.add_imm(1, R26);
  r.sar_imm(3, R24);
  r.label("even");
  r.or_(R26, R24);
  r.st_w(R24, 0, R20);
  r.st_h(R21, 2, R20);
  r.ld_b(1, R20, R25);
  r.add(R25, R21);
  r.add_imm(4, R20);
  r.add_imm(-1, R22);
  r.bnz("inner");
  r.mul(R27, R21);
  r.br("outer");
  return r.bytes();
}

static std::vector<uint8_t> build_cpu_loop_with(bool cache_on) {
  std::vector<uint8_t> routine = cpu_loop_routine();
  while (routine.size() % 4) routine.push_back(0);

  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  a.la("payload", R10);
  a.mov32(RAM_CODE, R11);
  a.movea(int32_t(routine.size() / 4), R0, R12);
  a.label("copy");
  a.ld_w(0, R10, R13);
  a.st_w(R13, 0, R11);
  a.add_imm(4, R10);
  a.add_imm(4, R11);
  a.add_imm(-1, R12);
  a.bnz("copy");
  a.movea(cache_on ? CHCW_ICE : 0, R0, R10);
  a.ldsr(R10, SR_CHCW);
  a.mov32(RAM_CODE, R10);
  a.jmp(R10);
  a.align(4);
  a.label("payload");
  for (size_t i = 0; i < routine.size(); i += 4)
    a.word(uint32_t(routine[i]) | uint32_t(routine[i + 1]) << 8 | uint32_t(routine[i + 2]) << 16 |
           uint32_t(routine[i + 3]) << 24);
  vectors(a, false);
  return a.bios_image();
}

static std::vector<uint8_t> build_cpu_loop() { return build_cpu_loop_with(true); }
static std::vector<uint8_t> build_cpu_loop_nocache() { return build_cpu_loop_with(false); }

// KING's four backgrounds over one 256 x 256 picture at KRAM word 0: BG0 an affine 8-bit bitmap
// turned by about 25 degrees, BG1 4-bit tiles and BG2 2-bit tiles whose BAT (the same pattern's
// first 1,024 words) lies in KRAM's second half, BG3 an 8-bit bitmap. Every frame all four
// scroll; r20 holds the scroll, one more for each interrupt taken.
static constexpr uint32_t MPROG_NOP = 0x100;
static constexpr uint32_t BITMAP_WORDS = 256 * 256 / 2;
static constexpr uint32_t BAT_WORDS = 32 * 32;
static constexpr uint32_t KING_AFFINE_A = 0x38;  // A, B, C, D, centre X, centre Y follow

static uint32_t cg_slot(uint32_t bg, uint32_t index, bool tiles) { return bg << 6 | (tiles ? 0x08 : 0) | index; }
static uint32_t bat_slot(uint32_t bg) { return bg << 6 | 0x10; }

// extra, when given, adds its own set-up before the frame timer starts (the demo's tone).
static std::vector<uint8_t> build_king_bg_with(void (*extra)(V810Asm &)) {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);

  // Palette: 256 entries of a Y ramp with varying chroma (Y bits 8-15, U bits 4-7, V bits 0-3).
  vce_write(a, VCE_PALETTE_ADDRESS, 0);
  out_h_imm(a, VCE_PALETTE_DATA, VCE_AR);
  a.mov_imm(0, R12);
  a.movea(256, R0, R13);
  a.label("palette");
  a.mov(R12, R14);
  a.shl_imm(8, R14);
  a.mov(R12, R15);
  a.andi(0xFF, R15, R15);
  a.or_(R15, R14);
  a.out_h(R14, VCE_DATA, R0);
  a.add_imm(1, R12);
  a.cmp(R13, R12);
  a.bne("palette");
  vce_write(a, VCE_PALETTE_OFFSET_BG01, 0);
  vce_write(a, VCE_PRIORITY_KING, 0x0000);

  // KRAM: the picture at word 0 and the BAT at word 0x20000, through the write port with an
  // increment of 1.
  king_write(a, KING_PAGE_SETTING, 0);
  for (uint32_t half = 0; half < 2; half++) {
    const std::string loop = "bitmap" + std::to_string(half);
    king_write(a, KING_KRAMWA, 0);
    out_h_imm(a, 1u << (18 - 16) | half * 2, KING_DATA_HI);
    out_h_imm(a, KING_KRAM_DATA, KING_AR);
    a.mov_imm(0, R12);
    a.mov32(half ? BAT_WORDS : BITMAP_WORDS, R13);
    a.label(loop);
    a.mov(R12, R14);
    a.shl_imm(3, R14);
    a.xor_(R12, R14);
    a.out_h(R14, KING_DATA_LO, R0);
    a.add_imm(1, R12);
    a.cmp(R13, R12);
    a.bne(loop);
  }

  // bgmode: BG0 8-bit bitmap, BG1 4-bit tiles, BG2 2-bit tiles, BG3 8-bit bitmap.
  king_write(a, KING_BGMODE, 0x3 | 0xA << 4 | 0x9 << 8 | 0x3 << 12);
  king_write(a, KING_PRIORITY, 0x1000 | 1 | 2 << 3 | 3 << 6 | 4 << 9);  // BG0 affine, at the back
  king_write(a, KING_BG_SCROLL_MODE, 0xF);
  for (uint32_t bg = 0; bg < 4; bg++) king_write(a, KING_BG0_SIZE + bg, bg == 0 ? 0x8888 : 0x88);
  static constexpr uint32_t BAT_AR[4] = {0x20, 0x24, 0x28, 0x2A}, CG_AR[4] = {0x21, 0x25, 0x29, 0x2B};
  for (uint32_t bg = 0; bg < 4; bg++) {
    king_write(a, BAT_AR[bg], 0x80);
    king_write(a, CG_AR[bg], 0);
  }
  king_write(a, KING_BG0_SUB_CG, 0);
  const int16_t affine[6] = {232, -108, 108, 232, 128, 120};
  for (uint32_t i = 0; i < 6; i++) king_write(a, KING_AFFINE_A + i, uint16_t(affine[i]));
  // Half 0: BG1's two CG words, BG2's one, BG3's four; half 1: the BATs of BG1 and BG2.
  const uint32_t slots[16] = {cg_slot(1, 0, true),  cg_slot(1, 1, true),  cg_slot(2, 0, true),
                              cg_slot(3, 0, false), cg_slot(3, 1, false), cg_slot(3, 2, false),
                              cg_slot(3, 3, false), MPROG_NOP,            bat_slot(1),
                              bat_slot(2),          MPROG_NOP,            MPROG_NOP,
                              MPROG_NOP,            MPROG_NOP,            MPROG_NOP,
                              MPROG_NOP};
  king_write(a, KING_MPROG_ADDRESS, 0);
  out_h_imm(a, KING_MPROG_DATA, KING_AR);
  for (uint32_t slot : slots) out_h_imm(a, slot, KING_DATA_LO);
  king_write(a, KING_MPROG_CONTROL, 1);
  vce_write(a, VCE_PICTURE_MODE, PICTURE_MODE_KING_BGS);
  if (extra) extra(a);

  a.mov_imm(0, R20);
  start_frame_timer(a);
  halt_forever(a);

  // Each background moves its own way: X by 1, 2, 3, 4 pixels a frame, Y of BG1 and BG3 by 1.
  timer_handler_head(a);
  a.add_imm(1, R20);
  a.mov(R20, R21);
  for (uint32_t bg = 0; bg < 4; bg++) {
    out_h_imm(a, KING_BG0_XSCROLL + 2 * bg, KING_AR);
    a.out_h(R21, KING_DATA_LO, R0);
    a.add(R20, R21);
    if (bg & 1) {
      out_h_imm(a, KING_BG0_YSCROLL + 2 * bg, KING_AR);
      a.out_h(R20, KING_DATA_LO, R0);
    }
  }
  a.reti();
  vectors(a, true);
  return a.bios_image();
}

static std::vector<uint8_t> build_king_bg() { return build_king_bg_with(nullptr); }

// Six tones of different periods and waveforms, noise on channels 4 and 5, and both ADPCM
// channels playing a 4,096-word buffer of changing nibbles in a loop at the fastest rate.
static constexpr int32_t SBOX_IO = 0x100;
static constexpr uint32_t PSG_SELECT = 0, PSG_GLOBAL_BALANCE = 1, PSG_FREQ_LO = 2, PSG_FREQ_HI = 3;
static constexpr uint32_t PSG_CONTROL = 4, PSG_BALANCE = 5, PSG_WAVE = 6, PSG_NOISE = 7;
static constexpr uint32_t SBOX_ADPCM_VOLUME = 0x22;  // four registers, two bytes apart
static constexpr uint32_t KING_ADPCM_CONTROL = 0x50, KING_ADPCM_BUFFER_MODE0 = 0x51;
static constexpr uint32_t KING_ADPCM_SAL0 = 0x58, KING_ADPCM_END0 = 0x59;
static constexpr uint32_t KING_ADPCM_SAL1 = 0x5C, KING_ADPCM_END1 = 0x5D;
static constexpr uint32_t ADPCM_WORDS = 4096;

static void psg_write(V810Asm &a, uint32_t reg, uint32_t value) {
  out_h_imm(a, value & 0xFF, SBOX_IO + int32_t(reg * 2));
}

static std::vector<uint8_t> build_sound() {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  psg_write(a, PSG_GLOBAL_BALANCE, 0xFF);
  for (uint32_t ch = 0; ch < 6; ch++) {
    psg_write(a, PSG_SELECT, ch);
    psg_write(a, PSG_CONTROL, 0x00);
    for (uint32_t i = 0; i < 32; i++) psg_write(a, PSG_WAVE, (i * (ch + 3) + ch * 7) & 31);
    const uint32_t period = 0x40 + ch * 0x35;
    psg_write(a, PSG_FREQ_LO, period & 0xFF);
    psg_write(a, PSG_FREQ_HI, period >> 8);
    psg_write(a, PSG_BALANCE, ch & 1 ? 0xF9 : 0x9F);
    if (ch >= 4) psg_write(a, PSG_NOISE, 0x80 | (ch * 5));
    psg_write(a, PSG_CONTROL, 0x9C);  // on, volume 28
  }
  for (uint32_t i = 0; i < 4; i++) out_h_imm(a, 63, SBOX_IO + int32_t(SBOX_ADPCM_VOLUME + i * 2));

  // KRAM words 0-4095: nibbles from a running sum, so the predictor wanders both ways.
  king_write(a, KING_PAGE_SETTING, 0);
  king_write(a, KING_KRAMWA, 0);
  out_h_imm(a, 1u << (18 - 16), KING_DATA_HI);
  out_h_imm(a, KING_KRAM_DATA, KING_AR);
  a.mov_imm(0, R12);
  a.movea(ADPCM_WORDS, R0, R13);
  a.mov_imm(0, R14);
  a.mov32(0x9E37, R15);
  a.label("adpcm");
  a.add(R15, R14);
  a.mov(R14, R16);
  a.xor_(R12, R16);
  a.out_h(R16, KING_DATA_LO, R0);
  a.add_imm(1, R12);
  a.cmp(R13, R12);
  a.bne("adpcm");
  king_write(a, KING_ADPCM_SAL0, 0);
  king_write(a, KING_ADPCM_END0, ADPCM_WORDS - 1);
  king_write(a, KING_ADPCM_SAL1, 0);
  king_write(a, KING_ADPCM_END1, ADPCM_WORDS / 2 - 1);
  king_write(a, KING_ADPCM_BUFFER_MODE0, 1);      // loop
  king_write(a, KING_ADPCM_BUFFER_MODE0 + 1, 1);  // loop
  king_write(a, KING_ADPCM_CONTROL, 0b11);        // both channels on, a nibble every tick

  a.mov_imm(0, R20);
  start_frame_timer(a);
  halt_forever(a);
  timer_handler_head(a);
  a.add_imm(1, R20);
  a.reti();
  vectors(a, true);
  return a.bios_image();
}

// Both VDCs: each shows a 64 x 32 map of 64 random tiles, scrolled every frame, and 64 sprites of
// every size whose table the frame interrupt rewrites with new positions; the sprite-table DMA
// copies it every frame. r20 counts the frames.
static constexpr uint32_t VDC_MAP_64X32 = 0x10;
static constexpr uint32_t VDC_CR_BG_SPRITES = 0xC0;
static constexpr uint32_t VDC_DCR_SAT_EVERY_FRAME = 0x10;
static constexpr uint32_t VDC_TILE_BASE = 0x100, VDC_PATTERN_BASE = 0x80, VDC_SAT = 0x7F00;
static constexpr uint32_t VCE_PALETTE_OFFSET_VDC = 4, VCE_PRIORITY_VDC = 8;
static constexpr uint32_t PICTURE_MODE_VDC_LAYERS = 0x0300;

// Writes count words from VRAM address on: a running value stepped by a multiply-free hash, with
// `mask` and `base` shaping it (r12 counts, r14 the hash, r15 the word).
static void vdc_fill(V810Asm &a, int chip, uint32_t address, uint32_t count, uint32_t mask,
                     uint32_t base, const std::string &label) {
  vdc_write(a, chip, VDC_MAWR, address);
  out_h_imm(a, VDC_VWR, VDC_AR[chip]);
  a.mov_imm(0, R12);
  a.mov32(count, R13);
  a.mov32(0x2545F491u + address, R14);
  a.label(label);
  a.mov(R14, R16);
  a.shl_imm(13, R16);
  a.xor_(R16, R14);
  a.mov(R14, R16);
  a.shr_imm(17, R16);
  a.xor_(R16, R14);
  a.mov(R14, R16);
  a.shl_imm(5, R16);
  a.xor_(R16, R14);
  a.mov(R14, R15);
  a.mov32(mask, R16);
  a.and_(R16, R15);
  a.mov32(base, R16);
  a.or_(R16, R15);
  a.out_h(R15, VDC_DATA[chip], R0);
  a.add_imm(1, R12);
  a.cmp(R13, R12);
  a.bne(label);
}

static std::vector<uint8_t> build_vdc() {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  vce_write(a, VCE_PALETTE_ADDRESS, 0);
  out_h_imm(a, VCE_PALETTE_DATA, VCE_AR);
  a.mov_imm(0, R12);
  a.movea(512, R0, R13);
  a.label("palette");
  a.mov(R12, R14);
  a.shl_imm(7, R14);
  a.xor_(R12, R14);
  a.out_h(R14, VCE_DATA, R0);
  a.add_imm(1, R12);
  a.cmp(R13, R12);
  a.bne("palette");
  vce_write(a, VCE_PALETTE_OFFSET_VDC, 0x8000);  // sprites from palette entry 256
  vce_write(a, VCE_PRIORITY_VDC, 0x0021);
  vce_write(a, VCE_PICTURE_MODE, PICTURE_MODE_VDC_LAYERS);
  for (int chip = 0; chip < 2; chip++) {
    const std::string c = std::to_string(chip);
    vdc_write(a, chip, VDC_MWR, VDC_MAP_64X32);
    // Map words: any palette, tiles 0x100-0x13F; tiles and patterns: random planes.
    vdc_fill(a, chip, 0, 64 * 32, 0xF03F, VDC_TILE_BASE, "map" + c);
    vdc_fill(a, chip, VDC_TILE_BASE * 16, 64 * 16, 0xFFFF, 0, "tiles" + c);
    vdc_fill(a, chip, VDC_PATTERN_BASE * 64, 64 * 64, 0xFFFF, 0, "patterns" + c);
    vdc_write(a, chip, VDC_DCR, VDC_DCR_SAT_EVERY_FRAME);
    vdc_write(a, chip, VDC_SATB, VDC_SAT);
    vdc_write(a, chip, VDC_CR, VDC_CR_BG_SPRITES);
  }
  a.mov_imm(0, R20);
  start_frame_timer(a);
  halt_forever(a);

  // Each frame: both backgrounds scroll (the second one the other way), and every sprite i moves
  // to Y = (13 i + frame) & 255, X = (37 i + 2 frame) & 511, with its size, flips and priority
  // taken from i.
  timer_handler_head(a);
  a.add_imm(1, R20);
  for (int chip = 0; chip < 2; chip++) {
    const std::string c = std::to_string(chip);
    out_h_imm(a, VDC_BXR, VDC_AR[chip]);
    a.mov(R20, R14);
    if (chip) a.not_(R20, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    out_h_imm(a, VDC_BYR, VDC_AR[chip]);
    a.mov(R20, R14);
    a.shr_imm(1, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    vdc_write(a, chip, VDC_MAWR, VDC_SAT);
    out_h_imm(a, VDC_VWR, VDC_AR[chip]);
    a.mov_imm(0, R12);
    a.mov(R20, R15);  // 13 i + frame
    a.mov(R20, R16);
    a.add(R20, R16);  // 37 i + 2 frame
    a.label("sprite" + c);
    a.mov(R15, R14);
    a.andi(0xFF, R14, R14);
    a.addi(64, R14, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    a.mov(R16, R14);
    a.andi(0x1FF, R14, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    a.mov(R12, R14);
    a.andi(15, R14, R14);
    a.shl_imm(3, R14);  // patterns 4 apart, in bits 1-10
    a.addi(int32_t(VDC_PATTERN_BASE << 1), R14, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    a.mov(R12, R14);  // palette i & 15, width i & 1, height (i >> 1) & 3, flips and priority
    a.andi(0x0F, R14, R14);
    a.mov(R12, R17);
    a.andi(1, R17, R17);
    a.shl_imm(8, R17);
    a.or_(R17, R14);
    a.mov(R12, R17);
    a.andi(6, R17, R17);
    a.shl_imm(11, R17);
    a.or_(R17, R14);
    a.mov(R12, R17);
    a.andi(8, R17, R17);
    a.shl_imm(8, R17);  // bit 3 -> 11 (horizontal flip)
    a.or_(R17, R14);
    a.mov(R12, R17);
    a.andi(0x20, R17, R17);
    a.shl_imm(10, R17);  // bit 5 -> 15 (vertical flip)
    a.or_(R17, R14);
    a.mov(R12, R17);
    a.andi(4, R17, R17);
    a.shl_imm(5, R17);  // bit 2 -> 7 (in front of the background)
    a.or_(R17, R14);
    a.out_h(R14, VDC_DATA[chip], R0);
    a.addi(13, R15, R15);
    a.addi(37, R16, R16);
    a.add_imm(1, R12);
    a.movea(64, R0, R13);
    a.cmp(R13, R12);
    a.bne("sprite" + c);
  }
  a.reti();
  vectors(a, true);
  return a.bios_image();
}

// One steady tone on channel 0: a triangle wave near 440 Hz.
static void demo_tone(V810Asm &a) {
  psg_write(a, PSG_GLOBAL_BALANCE, 0xEE);
  psg_write(a, PSG_SELECT, 0);
  psg_write(a, PSG_CONTROL, 0x00);
  for (uint32_t i = 0; i < 32; i++) psg_write(a, PSG_WAVE, i < 16 ? i * 2 : (31 - i) * 2);
  const uint32_t period = 254;  // 3.58 MHz / (32 x 254) is about 440 Hz
  psg_write(a, PSG_FREQ_LO, period & 0xFF);
  psg_write(a, PSG_FREQ_HI, period >> 8);
  psg_write(a, PSG_BALANCE, 0xFF);
  psg_write(a, PSG_CONTROL, 0x98);  // on, volume 24
}

static std::vector<uint8_t> build_demo() { return build_king_bg_with(demo_tone); }

// The 3D chip's window in the I/O space and its register offsets.
static constexpr uint32_t HUC_WINDOW = 0x500000;
static constexpr int32_t HUC_FIFO = 0x00, HUC_CMT_BANK = 0x06, HUC_CMT_START = 0x08;
static constexpr int32_t HUC_CMT_BYTES = 0x0A, HUC_DISPLAY_CONTROL = 0x2C;
static constexpr int32_t HUC_RAW_WINDOW = 0x10000;
static constexpr uint32_t GRID_COLUMNS = 15, GRID_ROWS = 10;  // quads of two triangles: 300
static constexpr uint32_t TRIANGLES_PER_PACKET = 10;
static constexpr uint32_t TEXTURE_WORDS = 64 * 256;  // rows 0-63 of the texture bank

static constexpr uint16_t huc_header(uint32_t opcode, uint32_t sub, uint32_t length) {
  return uint16_t(opcode << 12 | sub << 8 | length);
}

// A command list of independent lit, textured triangles (format 5: u, v, x, y, z and a normal
// per vertex) tiling the screen as a grid of slightly bulging quads.
static std::vector<uint16_t> gpu3d_command_list() {
  struct Vertex {
    uint16_t u, v;
    int16_t x, y, z, nx, ny, nz;
  };
  auto vertex = [](uint32_t column, uint32_t row) {
    const float fx = float(column) / GRID_COLUMNS, fy = float(row) / GRID_ROWS;
    const float bulge = std::sin(fx * 3.1416f) * std::sin(fy * 3.1416f);
    Vertex v;
    v.u = uint16_t(column * 4);
    v.v = uint16_t(row * 6);
    v.x = int16_t((fx * 1.9f - 0.95f) * 32767);
    v.y = int16_t((0.85f - fy * 1.7f) * 32767);
    v.z = int16_t(-8192 - bulge * 8192);
    v.nx = int16_t((fx - 0.5f) * 16384);
    v.ny = int16_t((0.5f - fy) * 16384);
    v.nz = 16384;
    return v;
  };
  std::vector<Vertex> triangles;
  for (uint32_t row = 0; row < GRID_ROWS; row++) {
    for (uint32_t column = 0; column < GRID_COLUMNS; column++) {
      const Vertex a = vertex(column, row), b = vertex(column + 1, row);
      const Vertex c = vertex(column, row + 1), d = vertex(column + 1, row + 1);
      triangles.insert(triangles.end(), {a, c, b, b, c, d});
    }
  }
  std::vector<uint16_t> list;
  const uint32_t count = uint32_t(triangles.size() / 3);
  for (uint32_t first = 0; first < count; first += TRIANGLES_PER_PACKET) {
    const uint32_t n = std::min(TRIANGLES_PER_PACKET, count - first);
    list.push_back(huc_header(2, 5, 1 + n * 24));
    for (uint32_t k = first * 3; k < (first + n) * 3; k++) {
      const Vertex &v = triangles[k];
      for (int32_t w : {int32_t(v.u), int32_t(v.v), int32_t(v.x), int32_t(v.y), int32_t(v.z),
                        int32_t(v.nx), int32_t(v.ny), int32_t(v.nz)})
        list.push_back(uint16_t(w));
    }
  }
  return list;
}

// Writes one packet to the FIFO port; r11 holds the chip's window.
static void huc_packet(V810Asm &a, std::initializer_list<uint16_t> words) {
  for (uint16_t w : words) {
    a.movea(int32_t(w), R0, R10);
    a.out_h(R10, HUC_FIFO, R11);
  }
}

static void huc_register(V810Asm &a, int32_t offset, uint32_t value) {
  a.movea(int32_t(value), R0, R10);
  a.out_h(R10, offset, R11);
}

// Sets the chip up (identity object matrix, normal matrix, two lights with specular, RGB texels
// in bank 0, the list in bank 1), then draws the list and swaps at every frame interrupt; r20
// counts the frames and moves light 0.
static std::vector<uint8_t> build_gpu3d() {
  const std::vector<uint16_t> list = gpu3d_command_list();
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  a.mov32(HUC_WINDOW, R11);
  huc_packet(a, {huc_header(8, 0, 17), 128, 0, 0, 0, 0, 128, 0, 0, 0, 0, 128, 0, 0, 0, 0, 128});
  huc_packet(a, {huc_header(8, 1, 10), 0x7FFF, 0, 0, 0, 0x7FFF, 0, 0, 0, 0x7FFF});
  huc_packet(a, {huc_header(8, 3, 4), 0x4000, 0x4000, 0x4000});
  huc_packet(a, {huc_header(8, 4, 6), 0x1000, 0x5000, 0x2000, 0x3000, 0x1000});
  huc_packet(a, {huc_header(8, 6, 2), 0x0031});  // lighting with specular terms
  huc_packet(a, {huc_header(9, 0, 2), 0});       // texture bank 0
  huc_packet(a, {huc_header(9, 3, 2), 0x0400});  // RGB texels and colours
  huc_packet(a, {huc_header(9, 6, 2), 0x0123});  // clear colour
  huc_register(a, HUC_DISPLAY_CONTROL, 0x0200);  // each swap fills the new draw buffer

  // Texels: a running pattern of RGB words in rows 0-63 of bank 0.
  huc_register(a, HUC_CMT_BANK, 0);
  a.mov32(HUC_WINDOW + HUC_RAW_WINDOW, R14);
  a.mov32(TEXTURE_WORDS, R15);
  a.mov_imm(0, R13);
  a.label("texels");
  a.addi(0x0137, R13, R13);
  a.andi(0x0FFF, R13, R16);
  a.ori(0x0111, R16, R16);
  a.out_h(R16, 0, R14);
  a.add_imm(2, R14);
  a.add_imm(-1, R15);
  a.bnz("texels");

  // The list into bank 1, from the image.
  huc_register(a, HUC_CMT_BANK, 1);
  a.la("list", R12);
  a.mov32(HUC_WINDOW + HUC_RAW_WINDOW, R14);
  a.mov32(uint32_t(list.size()), R15);
  a.label("copy");
  a.ld_h(0, R12, R13);
  a.out_h(R13, 0, R14);
  a.add_imm(2, R12);
  a.add_imm(2, R14);
  a.add_imm(-1, R15);
  a.bnz("copy");

  a.mov_imm(0, R20);
  start_frame_timer(a);
  halt_forever(a);

  timer_handler_head(a);
  a.add_imm(1, R20);
  a.mov32(HUC_WINDOW, R11);
  huc_packet(a, {huc_header(8, 2, 4)});  // light 0: x moves with the frame count
  a.mov(R20, R10);
  a.shl_imm(10, R10);
  a.out_h(R10, HUC_FIFO, R11);
  huc_packet(a, {0x2000, 0x6000});
  huc_register(a, HUC_CMT_BANK, 1);
  huc_register(a, HUC_CMT_START, 0);
  huc_register(a, HUC_CMT_BYTES, uint32_t(list.size() * 2));
  huc_packet(a, {huc_header(9, 5, 2), 0x0001});  // swap at the next frame start
  a.reti();

  a.align(4);
  a.label("list");
  for (uint16_t w : list) a.half(w);
  vectors(a, true);
  return a.bios_image();
}

// A full-screen RAINBOW movie: 15 pictures of 15 YUV blocks (tables with each picture, a few AC
// coefficients in every 8x8 block), one after another from KRAM word 0; every frame a 15-block
// transfer starts at line 6 and the raster interrupt at line 100 sets the next picture's start.
// r20 holds the picture number.
static constexpr int MOVIE_PICTURES = 15, MOVIE_BLOCKS = 15;

static std::vector<uint8_t> movie_picture(int p) {
  uint32_t seed = 0x9E3779B9u * uint32_t(p + 1);
  auto next = [&]() { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
  std::vector<uint8_t> bytes;
  for (int b = 0; b < MOVIE_BLOCKS; b++) {
    RainbowYuvBlock block;
    block.with_tables = b == 0;
    for (int i = 0; i < 64; i++) {
      block.quant_luma[i] = uint8_t(2 + (i * 3) / 8);
      block.quant_chroma[i] = uint8_t(3 + (i * 5) / 8);
    }
    for (int m = 0; m < 16; m++) {
      RainbowMacroblock mb;
      for (int q = 0; q < 6; q++) {
        mb.levels[q][0] = int16_t(int(next() % 41) - 20);
        for (int k = 0; k < 3; k++) mb.levels[q][1 + next() % 20] = int16_t(int(next() % 9) - 4);
      }
      block.macroblocks.push_back(mb);
    }
    const std::vector<uint8_t> s = rainbow_yuv_segment(block);
    bytes.insert(bytes.end(), s.begin(), s.end());
  }
  return bytes;
}

static std::vector<uint8_t> build_rainbow_movie() {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  vce_write(a, VCE_PALETTE_ADDRESS, 0);
  vce_write(a, VCE_PALETTE_DATA, 0x8088);
  vce_write(a, VCE_PRIORITY_VDC_RAINBOW, 0x0100);
  vce_write(a, VCE_PICTURE_MODE, PICTURE_MODE_RAINBOW);

  std::vector<uint8_t> all;
  std::vector<uint32_t> starts;
  for (int p = 0; p < MOVIE_PICTURES; p++) {
    if (all.size() & 1) all.push_back(0);
    starts.push_back(uint32_t(all.size() / 2));
    const std::vector<uint8_t> s = movie_picture(p);
    all.insert(all.end(), s.begin(), s.end());
  }
  if (all.size() & 1) all.push_back(0);
  king_write(a, KING_PAGE_SETTING, 0);
  king_write(a, KING_KRAMWA, 0);
  out_h_imm(a, 1u << (18 - 16), KING_DATA_HI);
  out_h_imm(a, KING_KRAM_DATA, KING_AR);
  a.la("movie_stream", R10);
  a.mov32(uint32_t(all.size() / 2), R12);
  a.label("movie_copy");
  a.ld_h(0, R10, R13);
  a.out_h(R13, KING_DATA_LO, R0);
  a.add_imm(2, R10);
  a.add_imm(-1, R12);
  a.bnz("movie_copy");

  out_h_imm(a, 1, RAINBOW_CONTROL_IO);  // decoding on
  king_write(a, KING_RAINBOW_START, 6);  // block 0 shows from line 22
  king_write(a, KING_RAINBOW_BLOCKS, MOVIE_BLOCKS);
  king_write(a, KING_RAINBOW_KRAMA, 0);
  king_write(a, KING_RASTER_LINE, 100);
  king_write(a, KING_RAINBOW_CONTROL, 3);  // transfer and raster interrupt
  // The raster interrupt (KING, source 5) is the only one let through, at level 8.
  a.mov_imm(0, R20);
  out_h_imm(a, IRQ_MASK_ALL, IRQ_MASK);
  out_h_imm(a, 0, IRQ_PRIORITY_HIGH_SOURCES);
  out_h_imm(a, IRQ_MASK_ALL_BUT_KING, IRQ_MASK);
  a.ldsr(R0, SR_PSW);
  halt_forever(a);

  // At line 100: the status read acknowledges the raster interrupt; then the next picture's start.
  a.label("raster_irq");
  a.in_h(KING_AR, R0, R1);
  a.add_imm(1, R20);
  a.movea(MOVIE_PICTURES, R0, R2);
  a.cmp(R2, R20);
  a.bne("movie_pick");
  a.mov_imm(0, R20);
  a.label("movie_pick");
  a.mov(R20, R21);
  a.shl_imm(2, R21);
  a.la("movie_starts", R22);
  a.add(R21, R22);
  a.ld_w(0, R22, R23);
  out_h_imm(a, KING_RAINBOW_KRAMA, KING_AR);
  a.out_h(R23, KING_DATA_LO, R0);
  a.shr_imm(16, R23);
  a.out_h(R23, KING_DATA_HI, R0);
  a.reti();
  a.align(4);
  a.label("movie_starts");
  for (uint32_t start : starts) a.word(start);
  a.label("movie_stream");
  for (size_t i = 0; i < all.size(); i += 2) a.half(uint16_t(all[i] | all[i + 1] << 8));
  a.org(LEVEL8_VECTOR);
  a.jr("raster_irq");
  vectors(a, false);
  return a.bios_image();
}

// The CD-ROM workload's disc: track 1 holds 512 mode 1 data sectors, track 2 600 audio sectors
// of two tones. A read command stops CD-DA on this drive, so the program takes turns: it plays
// 75 sectors of track 2 from r23 and lets them sound for about half a second, then reads 16
// sectors of track 1 from r21 by DMA into KRAM, and goes on with both.
static constexpr int32_t CD_DATA_SECTORS = 512, CD_AUDIO_SECTORS = 600;
static constexpr uint32_t CD_READ_SECTORS = 16, CD_PLAY_SECTORS = 75, CD_PLAY_STEP = 30;
static constexpr uint32_t CD_LISTEN_LOOPS = 3000000;
static constexpr uint32_t RAM_CDB = 0x00001000;
static constexpr int32_t SBOX_CDDA_VOLUME_LEFT = 0x2A, SBOX_CDDA_VOLUME_RIGHT = 0x2C;

// Writes a 10-byte CDB at RAM_CDB: opcode, LBA from `lba_reg` in bytes 4-5, count in byte 8.
static void cdrom_cdb(V810Asm &a, uint8_t opcode, int lba_reg, uint32_t count) {
  a.mov32(RAM_CDB, R22);
  for (int i = 0; i < 10; i++) {
    if (i == 4 || i == 5) continue;
    a.movea(i == 0 ? opcode : i == 8 ? count : 0, R0, R11);
    a.st_b(R11, i, R22);
  }
  a.mov(lba_reg, R11);
  a.shr_imm(8, R11);
  a.st_b(R11, 4, R22);
  a.st_b(lba_reg, 5, R22);
  a.jal("scsi_select");
  a.mov(R22, R6);
  a.movea(10, R0, R7);
  a.jal("scsi_send");
}

static std::vector<uint8_t> build_cdrom() {
  V810Asm a(BIOS_BASE);
  a.mov32(STACK_TOP, SP);
  vdc_set_bios_geometry(a);
  out_h_imm(a, 63, SBOX_IO + SBOX_CDDA_VOLUME_LEFT);
  out_h_imm(a, 63, SBOX_IO + SBOX_CDDA_VOLUME_RIGHT);
  a.mov_imm(0, R21);
  a.movea(CD_DATA_SECTORS, R0, R23);
  a.label("cycle");
  cdrom_cdb(a, 0x45, R23, CD_PLAY_SECTORS);  // Play Audio(10)
  a.jal("scsi_status");
  a.mov32(CD_LISTEN_LOOPS, R11);
  a.label("listen");
  a.add_imm(-1, R11);
  a.bnz("listen");
  cdrom_cdb(a, 0x28, R21, CD_READ_SECTORS);  // Read(10)
  a.mov_imm(0, R6);
  a.mov32(CD_READ_SECTORS * 2048, R7);
  a.jal("scsi_dma_in");
  a.jal("scsi_status");
  a.movea(CD_READ_SECTORS, R0, R11);
  a.add(R11, R21);
  a.movea(CD_DATA_SECTORS, R0, R11);
  a.cmp(R11, R21);
  a.bl("next_audio");
  a.mov_imm(0, R21);
  a.label("next_audio");
  a.movea(CD_PLAY_STEP, R0, R11);
  a.add(R11, R23);
  a.movea(CD_DATA_SECTORS + CD_AUDIO_SECTORS - CD_PLAY_SECTORS, R0, R11);
  a.cmp(R11, R23);
  a.bnl("wrap_audio");
  a.jr("cycle");
  a.label("wrap_audio");
  a.movea(CD_DATA_SECTORS, R0, R23);
  a.jr("cycle");
  scsi_emit_routines(a);
  vectors(a, false);
  return a.bios_image();
}

static uint8_t bcd(int32_t v) { return uint8_t((v / 10) << 4 | v % 10); }

static bool write_cdrom_disc(const std::string &dir) {
  const std::string track = dir + "/cdrom-disc.img", cue = dir + "/cdrom.cue";
  FILE *f = std::fopen(track.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  uint8_t sector[2352];
  for (int32_t lba = 0; lba < CD_DATA_SECTORS + CD_AUDIO_SECTORS && ok; lba++) {
    if (lba < CD_DATA_SECTORS) {
      // A mode 1 header (the drive checks only the mode byte) and patterned user data.
      std::memset(sector, 0xFF, 12);
      sector[0] = sector[11] = 0;
      const int32_t aba = lba + 150;
      sector[12] = bcd(aba / 4500), sector[13] = bcd(aba / 75 % 60), sector[14] = bcd(aba % 75);
      sector[15] = 1;
      for (int i = 16; i < 2352; i++) sector[i] = uint8_t(lba * 3 + i);
    } else {
      for (int i = 0; i < 588; i++) {
        const int32_t n = (lba - CD_DATA_SECTORS) * 588 + i;
        const int16_t left = int16_t(std::lrint(9000.0 * std::sin(n * 0.0627)));
        const int16_t right = int16_t(std::lrint(7000.0 * std::sin(n * 0.0419)));
        sector[4 * i] = uint8_t(left), sector[4 * i + 1] = uint8_t(uint16_t(left) >> 8);
        sector[4 * i + 2] = uint8_t(right), sector[4 * i + 3] = uint8_t(uint16_t(right) >> 8);
      }
    }
    ok = std::fwrite(sector, 1, sizeof sector, f) == sizeof sector;
  }
  if (std::fclose(f) != 0) ok = false;
  f = std::fopen(cue.c_str(), "w");
  if (!f) return false;
  char audio_index[16];
  std::snprintf(audio_index, sizeof audio_index, "%02d:%02d:%02d", CD_DATA_SECTORS / 4500,
                CD_DATA_SECTORS / 75 % 60, CD_DATA_SECTORS % 75);
  ok = std::fprintf(f,
                    "FILE \"cdrom-disc.img\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                    "  TRACK 02 AUDIO\n    INDEX 01 %s\n",
                    audio_index) > 0 && ok;
  if (std::fclose(f) != 0) ok = false;
  return ok;
}

struct Workload {
  const char *name;
  std::vector<uint8_t> (*build)();
  bool (*write_media)(const std::string &dir) = nullptr;  // files the workload runs with
};

static const Workload WORKLOADS[] = {
    {"cpu-loop", build_cpu_loop},
    {"cpu-loop-nocache", build_cpu_loop_nocache},
    {"king-bg", build_king_bg},
    {"idle", build_idle},
    {"rainbow-movie", build_rainbow_movie},
    {"sound", build_sound},
    {"vdc", build_vdc},
    {"gpu3d", build_gpu3d},
    {"demo", build_demo},
    {"cdrom", build_cdrom, write_cdrom_disc},
};

int main(int argc, char **argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    std::fprintf(stderr, "usage: torvane-workloads DIR [NAME...]\n"
                         "writes DIR/NAME.bin for each workload (all when none is named):");
    for (const Workload &w : WORKLOADS) std::fprintf(stderr, " %s", w.name);
    std::fprintf(stderr, "\n");
    return 2;
  }
  std::string dir = argv[1];
  int failures = 0;
  for (const Workload &w : WORKLOADS) {
    bool wanted = argc == 2;
    for (int i = 2; i < argc; i++) wanted = wanted || std::strcmp(argv[i], w.name) == 0;
    if (!wanted) continue;
    std::vector<uint8_t> image = w.build();
    if (image.empty()) {
      std::fprintf(stderr, "torvane-workloads: %s: the program does not assemble\n", w.name);
      failures++;
      continue;
    }
    std::string path = dir + "/" + w.name + ".bin";
    FILE *f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (ok && w.write_media) ok = w.write_media(dir);
    if (!ok) {
      std::fprintf(stderr, "torvane-workloads: cannot write %s\n", path.c_str());
      failures++;
    }
  }
  for (int i = 2; i < argc; i++) {
    bool known = false;
    for (const Workload &w : WORKLOADS) known = known || std::strcmp(argv[i], w.name) == 0;
    if (!known) {
      std::fprintf(stderr, "torvane-workloads: unknown workload \"%s\"\n", argv[i]);
      failures++;
    }
  }
  return failures ? 1 : 0;
}
