// HuC6273: the register map and the two texture-memory windows the CPU reaches through the bus.
#include "gpu3d/huc6273.h"

#include "gpu3d/huc6273_internal.h"

namespace {

// Decodes CPU accesses to the chip within a 1 MB range: registers in the first 64 KB, then the raw
// and the unpacked texture window, and nothing above them. The public read and write functions
// pick the area, and register accesses go on to a switch for those with side effects, then to the
// results block, then to a table of plain storage. Some register writes start work at once, such
// as pushing a FIFO word or running the command list, so the order in which the CPU writes them
// matters. All state is in the shared huc structure, whose CMTBankSelect chooses the bank both
// windows show.
constexpr uint32_t HUC6273_OFFSET_MASK = 0xFFFFF;
constexpr uint32_t HUC6273_RAW_WINDOW = 0x10000;       // words 0-0x7FFF of the selected bank
constexpr uint32_t HUC6273_UNPACKED_WINDOW = 0x20000;  // the unpacked copy, words 0-0xFFFF
constexpr uint32_t HUC6273_WINDOW_END = 0x40000;

// Register offsets.
constexpr uint32_t REG_FIFO_DATA = 0x00;
constexpr uint32_t REG_FIFO_DATA_ALT = 0x02;
constexpr uint32_t REG_FIFO_CONTROL = 0x04;
constexpr uint32_t REG_CMT_BANK_SELECT = 0x06;
constexpr uint32_t REG_CMT_START_ADDRESS = 0x08;
constexpr uint32_t REG_CMT_BYTE_COUNT = 0x0A;
constexpr uint32_t REG_INTERRUPT_MASK = 0x0C;
constexpr uint32_t REG_ACKNOWLEDGE = 0x0E;
constexpr uint32_t REG_INTERRUPT_STATUS = 0x10;
constexpr uint32_t REG_READ_BACK = 0x12;
constexpr uint32_t REG_HORIZONTAL_TIMING = 0x14;
constexpr uint32_t REG_VERTICAL_TIMING = 0x16;
constexpr uint32_t REG_SCT_ADDRESS = 0x18;
constexpr uint32_t REG_SPRITE_CONTROL = 0x1A;
constexpr uint32_t REG_CD_RESULT_0 = 0x1C;
constexpr uint32_t REG_CD_RESULT_1 = 0x1E;
constexpr uint32_t REG_SP_WINDOW_X0 = 0x20;
constexpr uint32_t REG_SP_WINDOW_Y0 = 0x22;
constexpr uint32_t REG_SP_WINDOW_X1 = 0x24;
constexpr uint32_t REG_SP_WINDOW_Y1 = 0x26;
constexpr uint32_t REG_MISC_STATUS = 0x28;
constexpr uint32_t REG_ERROR_STATUS = 0x2A;
constexpr uint32_t REG_DISPLAY_CONTROL = 0x2C;
constexpr uint32_t REG_STATUS_CONTROL = 0x2E;
constexpr uint32_t REG_TE_CODE_CONTROL = 0x30;
constexpr uint32_t REG_TE_ADDRESS_CONTROL = 0x32;
constexpr uint32_t REG_RASTER_HIT = 0x3C;
constexpr uint32_t REG_PIXEL_ENGINE_TEST = 0x40;
constexpr uint32_t REG_MEMORY_TEST = 0x42;
constexpr uint32_t REG_RESULTS_FIRST = 0x60;
constexpr uint32_t REG_RESULTS_LAST = 0x7E;

constexpr uint16_t STATUS_CONTROL_VERSION = 0x0601;  // what a read of StatusControl returns
constexpr uint16_t ACKNOWLEDGE_FRAME_BITS = 0x2802;
constexpr uint16_t MISC_STATUS_FRAME_BITS = 0x0600;
constexpr uint16_t STATUS_CONTROL_SOFT_RESET = 0b11;

// Maps an offset to its storage, or to null for registers that need special handling and for
// unused offsets. Some entries, such as CMTByteCount, are plain only for reading;
// huc6273_write_register catches their writes before it gets here.
uint16_t *huc6273_plain_register(uint32_t offset) {
  switch (offset) {
    case REG_FIFO_CONTROL: return &huc.FIFOControl;
    case REG_CMT_BANK_SELECT: return &huc.CMTBankSelect;
    case REG_CMT_START_ADDRESS: return &huc.CMTStartAddress;
    case REG_CMT_BYTE_COUNT: return &huc.CMTByteCount;
    case REG_INTERRUPT_MASK: return &huc.InterruptMask;
    case REG_READ_BACK: return &huc.ReadBack;
    case REG_HORIZONTAL_TIMING: return &huc.HorizontalTiming;
    case REG_VERTICAL_TIMING: return &huc.VerticalTiming;
    case REG_SCT_ADDRESS: return &huc.SCTAddress;
    case REG_SPRITE_CONTROL: return &huc.SpriteControl;
    case REG_CD_RESULT_0: return &huc.CDResult[0];
    case REG_CD_RESULT_1: return &huc.CDResult[1];
    case REG_SP_WINDOW_X0: return &huc.SPWindowX[0];
    case REG_SP_WINDOW_Y0: return &huc.SPWindowY[0];
    case REG_SP_WINDOW_X1: return &huc.SPWindowX[1];
    case REG_SP_WINDOW_Y1: return &huc.SPWindowY[1];
    case REG_ERROR_STATUS: return &huc.ErrorStatus;
    case REG_DISPLAY_CONTROL: return &huc.DisplayControl;
    case REG_TE_CODE_CONTROL: return &huc.TECodeControl;
    case REG_TE_ADDRESS_CONTROL: return &huc.TEAddressControl;
    case REG_RASTER_HIT: return &huc.RasterHit;
    case REG_PIXEL_ENGINE_TEST: return &huc.PixelEngineTest;
    case REG_MEMORY_TEST: return &huc.MemoryTest;
    default: return nullptr;
  }
}

uint16_t huc6273_read_results(uint32_t offset) {
  // Registers are two bytes apart, so 0x60 gives index 0 and 0x7E gives index 15.
  const uint32_t index = (offset >> 1) & 15;
  const uint16_t value = huc.Results[index];
  huc6273_log_printf(huc6273_log_stream(), "RDRES %u %04x\n", index, value);
  return value;
}

void huc6273_write_results(uint32_t offset, uint16_t value) {
  const uint32_t index = (offset >> 1) & 15;
  huc.Results[index] = value;
  huc6273_log_printf(huc6273_log_stream(), "WRRES %u %04x\n", index, value);
}

uint16_t huc6273_read_register(uint32_t offset) {
  switch (offset) {
    case REG_FIFO_DATA:
    // Reading the data port does not take a word out of the FIFO; it reports how many words are
    // free at the current time.
    case REG_FIFO_DATA_ALT: return uint16_t(huc6273_fifo_free_words(huc6273_now()));
    case REG_ACKNOWLEDGE: return 0;
    case REG_INTERRUPT_STATUS: return huc6273_read_interrupt_status();
    case REG_MISC_STATUS: return huc6273_read_misc_status();
    // The value last written is kept in huc.StatusControl but is not what the CPU reads back.
    case REG_STATUS_CONTROL: return STATUS_CONTROL_VERSION;
    default: break;
  }
  if (offset >= REG_RESULTS_FIRST && offset <= REG_RESULTS_LAST)
    return huc6273_read_results(offset);
  const uint16_t *reg = huc6273_plain_register(offset);
  // Offsets with no register read as 0.
  return reg ? *reg : 0;
}

void huc6273_write_register(uint32_t offset, uint16_t value) {
  switch (offset) {
    case REG_FIFO_DATA:
    case REG_FIFO_DATA_ALT: huc6273_fifo_push(value); return;
    // Five bits select one of 32 banks.
    case REG_CMT_BANK_SELECT: huc.CMTBankSelect = value & 0x1F; return;
    // Bit 0 is dropped to keep the address on a word boundary: 0x1235 is stored as 0x1234.
    case REG_CMT_START_ADDRESS: huc.CMTStartAddress = value & 0xFFFE; return;
    case REG_CMT_BYTE_COUNT:
      // Writing the count is what starts the command list, so the bank and start address have to
      // be written before it. The count is stored first so that the run sees the new one.
      huc.CMTByteCount = value & 0xFFFE;
      huc6273_run_command_list();
      return;
    case REG_ACKNOWLEDGE:
      // Each 1 bit written clears the same bit of the interrupt status, and 0 bits leave theirs
      // alone.
      huc.InterruptStatus &= uint16_t(~value);
      // Acknowledging any one of bits 1, 11 and 13 also clears bits 9 and 10 of the misc status,
      // both together.
      if (value & ACKNOWLEDGE_FRAME_BITS) huc.MiscStatus &= uint16_t(~MISC_STATUS_FRAME_BITS);
      return;
    // Unlike an acknowledge, this replaces the whole status with the written value.
    case REG_INTERRUPT_STATUS: huc.InterruptStatus = value; return;
    case REG_SPRITE_CONTROL: huc6273_start_sprite_pass(value); return;
    case REG_MISC_STATUS: huc.MiscStatus = value; return;
    // Returning here is needed because the plain table has an entry for ErrorStatus and would
    // otherwise store the value.
    case REG_ERROR_STATUS: return;  // read only
    case REG_STATUS_CONTROL:
      huc.StatusControl = value;
      // Either of the two low bits is enough to cause the reset, which runs after the new value
      // has been stored.
      if (value & STATUS_CONTROL_SOFT_RESET) huc6273_soft_reset();
      return;
    default: break;
  }
  if (offset >= REG_RESULTS_FIRST && offset <= REG_RESULTS_LAST) {
    huc6273_write_results(offset, value);
    return;
  }
  // Writes to offsets with no register are dropped.
  if (uint16_t *reg = huc6273_plain_register(offset)) *reg = value;
}

}  // namespace

void huc6273_set_timestamp(int32_t timestamp) { huc.TimeNowTS = uint32_t(timestamp); }

void huc6273_advance_time_base(uint32_t frame_cycles) {
  // The finished frame's cycles move into the base and the position within the frame restarts at
  // 0. Both must change together, or the sum of the two would count the frame twice or jump back.
  huc.TimeBase += frame_cycles;
  huc.TimeNowTS = 0;
}

uint16_t huc6273_read16(uint32_t address) {
  // Higher address bits are ignored, so the 1 MB range repeats: 0x110000 reaches the same word as
  // 0x10000.
  const uint32_t offset = address & HUC6273_OFFSET_MASK;
  const uint32_t bank = huc.CMTBankSelect & 0x1F;
  if (offset < HUC6273_RAW_WINDOW) return huc6273_read_register(offset & ~1u);
  if (offset < HUC6273_UNPACKED_WINDOW) {
    const uint32_t i = (offset - HUC6273_RAW_WINDOW) >> 1;
    // A word never marked valid in the selected bank falls back to CommandTextureMem, which is
    // shared by the banks. After a write of word 0 in bank 3, reading word 0 in an untouched bank
    // 4 therefore gives the same value.
    return huc.TextureValid[bank][i] ? huc.Texture[bank][i] : huc.CommandTextureMem[i];
  }
  if (offset < HUC6273_WINDOW_END) {
    const uint32_t i = (offset - HUC6273_UNPACKED_WINDOW) >> 1;
    // The unpacked copy has no shared fallback, so a word not yet valid reads as 0.
    return huc.TextureUnpackedValid[bank][i] ? huc.TextureUnpacked[bank][i] : 0;
  }
  return 0;
}

uint8_t huc6273_read8(uint32_t address) {
  // A byte read performs the full 16-bit read, with any side effects a register read has.
  const uint16_t value = huc6273_read16(address & ~1u);
  // The even address holds the low byte: for 0xABCD it gives 0xCD and the odd one gives 0xAB.
  return uint8_t(address & 1 ? value >> 8 : value);
}

void huc6273_write16(uint32_t address, uint16_t value) {
  const uint32_t offset = address & HUC6273_OFFSET_MASK;
  const uint32_t bank = huc.CMTBankSelect & 0x1F;
  if (offset < HUC6273_RAW_WINDOW) {
    huc6273_write_register(offset & ~1u, value);
  } else if (offset < HUC6273_UNPACKED_WINDOW) {
    const uint32_t i = (offset - HUC6273_RAW_WINDOW) >> 1;
    // The word goes to the shared memory and to the selected bank, and its valid flag makes later
    // reads of this bank use the bank's own copy. The unpacked copy is not updated here.
    huc.CommandTextureMem[i] = value;
    huc.Texture[bank][i] = value;
    huc.TextureValid[bank][i] = 1;
  } else if (offset < HUC6273_WINDOW_END) {
    const uint32_t i = (offset - HUC6273_UNPACKED_WINDOW) >> 1;
    // Only the unpacked copy changes; the raw word at the same index keeps its value. The shift
    // has dropped bit 0, so an odd address writes the whole word it lies in.
    huc.TextureUnpacked[bank][i] = value;
    huc.TextureUnpackedValid[bank][i] = 1;
  }
}
