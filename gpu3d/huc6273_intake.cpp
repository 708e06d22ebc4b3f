// HuC6273: command intake, the FIFO port's packet assembly and the command-list runner.
#include <algorithm>
#include <cstring>

#include "gpu3d/huc6273_internal.h"

namespace {

constexpr uint16_t HUC6273_FIRST_OPCODE_1_WORD = 0x1000;  // header words below this are syncs

uint32_t huc6273_packet_length(uint16_t header) {
  const uint32_t length = header & 0xFF;
  return length ? length : 1;
}

void huc6273_drop_fifo_words(uint32_t n) {
  if (n >= huc.PendingFIFOCount) {
    huc.PendingFIFOCount = 0;
    return;
  }
  std::memmove(huc.PendingFIFOData, huc.PendingFIFOData + n,
               (huc.PendingFIFOCount - n) * sizeof huc.PendingFIFOData[0]);
  huc.PendingFIFOCount -= n;
}

}  // namespace

void huc6273_fifo_push(uint16_t value) {
  if (huc.PendingFIFOCount >= HUC6273_PENDING_FIFO_WORDS)
    huc.InterruptStatus |= HUC6273_STATUS_FIFO_OVERFLOW;
  else
    huc.PendingFIFOData[huc.PendingFIFOCount++] = value;

  while (huc.PendingFIFOCount > 0) {
    const uint16_t header = huc.PendingFIFOData[0];
    if (header == HUC6273_FILLER_WORD) {
      huc6273_drop_fifo_words(1);
      continue;
    }
    if (header < HUC6273_FIRST_OPCODE_1_WORD) {
      huc6273_drop_fifo_words(1);
      huc6273_fifo_sync();
      continue;
    }
    const uint32_t n = huc6273_packet_length(header);
    if (huc.PendingFIFOCount < n) return;
    // The packet runs from a copy: a packet never refills the FIFO, but the copy keeps the
    // decoder independent of where its words came from.
    uint16_t packet[256];
    std::memcpy(packet, huc.PendingFIFOData, n * sizeof packet[0]);
    huc6273_execute_command(packet, n);
    huc6273_drop_fifo_words(n);
  }
}

void huc6273_run_command_list() {
  uint32_t n = huc.CMTByteCount >> 1;
  if (n == 0) return;
  uint32_t a = huc.CMTStartAddress >> 1;
  while (n > 0) {
    const uint32_t bank = huc.CMTBankSelect & 0x1F;
    const uint16_t w = huc.Texture[bank][a & 0xFFFF];
    if (w == HUC6273_FILLER_WORD) {
      a++;
      n--;
      continue;
    }
    const uint32_t length = huc6273_packet_length(w);
    if (n < length) break;
    uint16_t packet[256];
    for (uint32_t k = 0; k < length; k++) packet[k] = huc.Texture[bank][(a + k) & 0xFFFF];
    huc6273_execute_command(packet, length);
    a += length;
    n -= length;
  }
  huc6273_list_done();
}
