// CD-ROM drive, command set: the command table, the handlers the dispatcher calls with a complete
// command descriptor block, the Inquiry data and the mode pages.
#include <cstring>

#include "cdrom/scsicd_internal.h"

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

void test_unit_ready(const uint8_t *) { scsicd_send_status(SCSICD_STATUS_GOOD, 0); }

// The pending sense goes out once, whatever the allocation length asks for.
void request_sense(const uint8_t *) {
  const uint8_t reply[18] = {0x70, 0, scsicd.key_pending, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0,
                             scsicd.asc_pending, scsicd.ascq_pending, scsicd.fru_pending, 0, 0, 0};
  scsicd.key_pending = scsicd.asc_pending = scsicd.ascq_pending = scsicd.fru_pending = 0;
  scsicd_fifo_push(reply, sizeof reply);
  scsicd_begin_data_in();
}

constexpr ScsicdCommand COMMAND_TABLE[] = {
    {0x00, SCSICD_NEEDS_MEDIUM, test_unit_ready, "Test Unit Ready"},
    {0x03, 0, request_sense, "Request Sense"},
};

}  // namespace

const ScsicdCommand *scsicd_find_command(uint8_t opcode) {
  for (const ScsicdCommand &command : COMMAND_TABLE)
    if (command.opcode == opcode) return &command;
  return nullptr;
}

void scsicd_mode_pages_reset() {
  for (int i = 0; i < SCSICD_MODE_PAGE_COUNT; i++) {
    ScsicdModePage &page = scsicd.mode_pages[i];
    page = MODE_PAGE_TABLE[i];
    for (int p = 0; p < page.param_count; p++) page.current[p] = page.param[p].default_value;
  }
}

ScsicdModePage *scsicd_find_mode_page(uint8_t code) {
  for (ScsicdModePage &page : scsicd.mode_pages)
    if (page.code == code) return &page;
  return nullptr;
}
