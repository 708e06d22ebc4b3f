// HuC6273: the engine-time model, the timed status queues, FIFO occupancy and the frame start.
// Drawing happens at once; this model only decides when completion bits and busy bits show.
#include <algorithm>

#include "gpu3d/huc6273.h"
#include "gpu3d/huc6273_internal.h"

namespace {

// Keeps one absolute free time per engine (TEFree, PEFree, SPFree) and derives from them when
// finished work becomes visible. Finishing a command or running a sprite pass turns counted
// vertices and pixels into cycles and moves these times forward; timed completion bits go into
// small ring queues with a due time. Later calls move the bits that have fallen due into
// InterruptStatus, while busy bits are not stored but worked out from the clock when the misc
// status is read.
constexpr uint64_t VERTEX_CYCLES = 215;
constexpr uint64_t LIT_VERTEX_CYCLES = 240;
constexpr uint64_t SLOW_PIXEL_MILLICYCLES = 4295;  // a depth-tested pixel, in 1/1000 cycles
constexpr uint64_t FAST_PIXEL_MILLICYCLES = 2148;
constexpr uint64_t SWAP_FILL_CYCLES = 131973;      // PE time of a swap that prepares a background

// Drops 0x18F8, which covers the busy and swap-waiting bits (0x00F8 together), so
// huc6273_read_misc_status builds them anew from the current time.
constexpr uint16_t MISC_STATUS_KEPT_ON_READ = 0xE707;
constexpr uint16_t MISC_STATUS_COMMAND_CLEAR = 0xE7E7;
constexpr uint16_t MISC_STATUS_FRAME_BITS = 0x0600;
constexpr uint16_t MISC_STATUS_PE_BUSY = 0x0088;
constexpr uint16_t MISC_STATUS_TE_BUSY = 0x0010;
constexpr uint16_t MISC_STATUS_SP_BUSY = 0x0020;
constexpr uint16_t MISC_STATUS_SWAP_WAITING = 0x0040;
constexpr uint16_t ERROR_STATUS_IDLE = 0x0011;
constexpr uint16_t DEFERRED_READ_STATUS = 0x2C22;
constexpr uint16_t DISPLAY_CONTROL_BACKGROUND = 0x0600;

// Dividing once at the end keeps the fractions: 10 slow and 10 fast pixels give 64430 / 1000 = 64
// cycles, where whole cycles per pixel would give 60.
uint64_t huc6273_pixel_cost(uint64_t slow_pixels, uint64_t fast_pixels) {
  return (slow_pixels * SLOW_PIXEL_MILLICYCLES + fast_pixels * FAST_PIXEL_MILLICYCLES) / 1000;
}

bool huc6273_is_pixel_opcode(uint32_t opcode, uint32_t sub) {
  switch (opcode) {
    case 1: case 2: case 3: case 4: case 6: case 7: return true;
    case 10: return sub == 0;
    default: return false;
  }
}

bool huc6273_is_lit_format(uint32_t sub) {
  switch (sub) {
    case 1: case 2: case 5: case 6: case 9: case 10: return true;
    default: return false;
  }
}

void huc6273_empty_sync_queue_and_queue_sync(uint64_t now) {
  // Queue 0 must be the one for HUC6273_STATUS_TE_DONE, so that the new sync replaces older ones
  // and does not line up behind them.
  huc.TimedCount[0] = 0;
  huc6273_queue_status_bits(HUC6273_STATUS_TE_DONE, std::max(huc.TEFree, now), now);
}

void huc6273_append_fifo_record(uint64_t start, uint64_t end, uint32_t words) {
  if (huc.FifoQCount >= HUC6273_FIFO_RECORDS) {
    huc.FifoQHead = (huc.FifoQHead + 1) % HUC6273_FIFO_RECORDS;
    huc.FifoQCount = HUC6273_FIFO_RECORDS - 1;
  }
  const uint32_t i = (huc.FifoQHead + huc.FifoQCount) % HUC6273_FIFO_RECORDS;
  huc.FifoQStart[i] = start;
  huc.FifoQEnd[i] = end;
  huc.FifoQWords[i] = words;
  huc.FifoQCount++;
}

void huc6273_perform_swap(uint64_t now) {
  huc.SwapPending = huc.SwapPendingVsync = false;
  std::swap(huc.FrontBuffer, huc.PendingBuffer);
  // Raising PEFree to now first makes the fill cost run from the swap, not from an earlier idle
  // time. Held bits are queued after that, so they fall due once the fill is over.
  huc.PEFree = std::max(huc.PEFree, now);
  if (huc.DisplayControl & DISPLAY_CONTROL_BACKGROUND) huc.PEFree += SWAP_FILL_CYCLES;
  if (huc.PEStalled) {
    huc.PEStalled = false;
    huc6273_queue_status_bits(huc.HeldPEBits, huc.PEFree, now);
    huc.HeldPEBits = 0;
  }
}

void huc6273_answer_deferred_pe_read() {
  huc.DeferredPEReadPending = false;
  huc.ReadBack = huc.PE[huc.DeferredPEReadReg & 15];
  huc.MiscStatus = (huc.MiscStatus & MISC_STATUS_COMMAND_CLEAR) | MISC_STATUS_FRAME_BITS;
  huc.ErrorStatus = ERROR_STATUS_IDLE;
  // During a command the bit waits in PendingStatusBits for huc6273_finish_command, which gives it
  // a due time; otherwise it shows at once.
  if (huc.CommandActive)
    huc.PendingStatusBits |= HUC6273_STATUS_READ_BACK;
  else
    huc.InterruptStatus |= DEFERRED_READ_STATUS;
}

}  // namespace

void huc6273_queue_status_bits(uint16_t bits, uint64_t due, uint64_t now) {
  for (uint32_t q = 0; q < HUC6273_TIMED_QUEUES; q++) {
    const uint16_t bit = HUC6273_TIMED_QUEUE_BITS[q];
    if (!(bits & bit)) continue;
    uint64_t *queue = huc.TimedQ[q];
    const uint32_t head = huc.TimedHead[q] % HUC6273_TIMED_QUEUE_ENTRIES;
    uint32_t &count = huc.TimedCount[q];
    if (count == 0) {
      if (now >= due) {
        huc.InterruptStatus |= bit;
      } else {
        queue[head] = due;
        count = 1;
      }
      continue;
    }
    const uint32_t newest = (head + count - 1) % HUC6273_TIMED_QUEUE_ENTRIES;
    // Due times in a queue must not decrease, as popping stops at the first one not yet due: after
    // 500, a new 450 is stored as 500. In a full queue the newest entry takes the later time,
    // which merges two completions into one.
    due = std::max(due, queue[newest]);
    if (count >= HUC6273_TIMED_QUEUE_ENTRIES) {
      queue[newest] = due;
    } else {
      queue[(head + count) % HUC6273_TIMED_QUEUE_ENTRIES] = due;
      count++;
    }
  }
  huc.InterruptStatus |= bits & ~HUC6273_STATUS_TIMED_BITS;
}

void huc6273_pop_due_bits(uint64_t now) {
  for (uint32_t q = 0; q < HUC6273_TIMED_QUEUES; q++) {
    while (huc.TimedCount[q] > 0 && now >= huc.TimedQ[q][huc.TimedHead[q]]) {
      huc.TimedHead[q] = (huc.TimedHead[q] + 1) % HUC6273_TIMED_QUEUE_ENTRIES;
      huc.TimedCount[q]--;
      huc.InterruptStatus |= HUC6273_TIMED_QUEUE_BITS[q];
    }
  }
}

// A record drains linearly from its start to its end; the held part is rounded up.
uint32_t huc6273_fifo_free_words(uint64_t now) {
  while (huc.FifoQCount > 0 && huc.FifoQEnd[huc.FifoQHead] <= now) {
    huc.FifoQHead = (huc.FifoQHead + 1) % HUC6273_FIFO_RECORDS;
    huc.FifoQCount--;
  }
  uint64_t held = 0;
  for (uint32_t k = 0; k < huc.FifoQCount; k++) {
    const uint32_t i = (huc.FifoQHead + k) % HUC6273_FIFO_RECORDS;
    const uint64_t start = huc.FifoQStart[i], end = huc.FifoQEnd[i], words = huc.FifoQWords[i];
    // A record that has not started counts in full. The second test also keeps span above 0 for
    // the division.
    if (now < start || start >= end) {
      held += words;
    } else {
      const unsigned __int128 left = (unsigned __int128)words * (end - now);
      const uint64_t span = end - start;
      // For 10 words draining from 1000 to 1430, at time 1300 left is 1300 and span is 430: (1300
      // + 429) / 430 gives 4 words held.
      held += uint64_t((left + span - 1) / span);
    }
    if (held >= HUC6273_FIFO_WORDS) return 0;
  }
  return HUC6273_FIFO_WORDS - uint32_t(held);
}

void huc6273_finish_command(uint32_t opcode, uint32_t sub, uint32_t length, uint16_t first_operand,
                            const Huc6273PacketStart &start) {
  const uint64_t now = start.now;
  huc.CommandActive = false;

  const uint64_t te_start = std::max(now, huc.TEFree);
  const uint64_t vertex_cycles =
      (opcode == 1 || opcode == 2) && huc6273_is_lit_format(sub) && (huc.TE[255] & 0x21) == 0x21
          ? LIT_VERTEX_CYCLES
          : VERTEX_CYCLES;
  huc.TEFree = te_start + (huc.VertexCount - start.vertices) * vertex_cycles;

  uint64_t pe_due;
  if (huc6273_is_pixel_opcode(opcode, sub)) {
    const uint64_t cost = huc6273_pixel_cost(huc.SlowPixelCount - start.slow_pixels,
                                             huc.FastPixelCount - start.fast_pixels);
    // The PE cannot start before the TE starts this command, nor finish before the TE does. With
    // te_start 1000, PEFree 800, cost 64 and TEFree 1645 (three vertices of 215), PEFree becomes
    // 1645 and not 1064.
    huc.PEFree = std::max(std::max(huc.PEFree, te_start) + cost, huc.TEFree);
    pe_due = huc.PEFree;
  } else {
    pe_due = std::max(huc.PEFree, huc.TEFree);
  }

  uint16_t bits = huc.PendingStatusBits;
  huc.PendingStatusBits = 0;
  if (opcode == 7 || opcode == 13 || opcode == 15) {
    huc6273_queue_status_bits(bits & HUC6273_STATUS_READ_BACK, pe_due, now);
    // Taken out here so that the general queueing at TEFree below does not report it a second
    // time.
    bits &= ~HUC6273_STATUS_READ_BACK;
  }
  if (opcode == 9 && length > 1 && sub == 3 && (first_operand & 0x80)) {
    if (huc.PEStalled)
      huc.HeldPEBits |= bits & HUC6273_STATUS_PE_DONE;
    else
      huc6273_queue_status_bits(bits & HUC6273_STATUS_PE_DONE, pe_due, now);
  }
  // TE done is dropped because the sync at the end queues its own; PE done has been dealt with
  // above.
  uint16_t discarded = HUC6273_STATUS_TE_DONE | HUC6273_STATUS_PE_DONE;
  if (!(opcode == 10 && sub == 2)) discarded |= HUC6273_STATUS_MATRIX_DONE;
  bits &= ~discarded;
  huc6273_queue_status_bits(bits, huc.TEFree, now);

  if (now < huc.TEFree) huc6273_append_fifo_record(te_start, huc.TEFree, length);

  // Due bits must be popped before the sync queue is emptied, or a completion that is due but not
  // yet shown would be lost.
  huc6273_pop_due_bits(now);
  huc6273_empty_sync_queue_and_queue_sync(now);
  if (huc6273_fifo_free_words(now) <= (huc.FIFOControl & 15u))
    huc.InterruptStatus |= HUC6273_STATUS_FIFO_THRESHOLD;
}

void huc6273_fifo_sync() {
  const uint64_t now = huc6273_now();
  huc6273_pop_due_bits(now);
  huc6273_empty_sync_queue_and_queue_sync(now);
}

void huc6273_list_done() {
  const uint64_t now = huc6273_now();
  huc6273_queue_status_bits(HUC6273_STATUS_LIST_DONE, std::max({huc.TEFree, huc.PEFree, now}), now);
}

void huc6273_start_sprite_pass(uint16_t value) {
  const uint64_t now = huc6273_now();
  huc.SpriteControl = value;
  huc.huc6273_last_sprite_control = value;
  huc.huc6273_last_sct_address = huc.SCTAddress;
  huc.huc6273_sprite_pass_armed = true;

  // Taken before huc6273_run_sprites so that the difference afterwards charges this pass alone,
  // behind an earlier one still running.
  const uint64_t slow = huc.SlowPixelCount, fast = huc.FastPixelCount;
  huc6273_run_sprites(huc.SCTAddress, value);
  huc.SPFree = std::max(huc.SPFree, now) +
               huc6273_pixel_cost(huc.SlowPixelCount - slow, huc.FastPixelCount - fast);

  huc.MiscStatus &= MISC_STATUS_COMMAND_CLEAR;
  if (!huc.CommandActive) huc.InterruptStatus |= HUC6273_STATUS_TE_DONE;
  huc.ErrorStatus = ERROR_STATUS_IDLE;
  huc6273_queue_status_bits(HUC6273_STATUS_SPRITES_DONE, huc.SPFree, now);
}

uint16_t huc6273_read_interrupt_status() {
  huc6273_pop_due_bits(huc6273_now());
  return huc.InterruptStatus;
}

uint16_t huc6273_read_misc_status() {
  const uint64_t now = huc6273_now();
  uint16_t value = huc.MiscStatus & MISC_STATUS_KEPT_ON_READ;
  if (now < huc.PEFree) value |= MISC_STATUS_PE_BUSY;
  if (now < huc.TEFree) value |= MISC_STATUS_TE_BUSY;
  if (now < huc.SPFree) value |= MISC_STATUS_SP_BUSY;
  if (huc.SwapPending && huc.SwapPendingVsync) value |= MISC_STATUS_SWAP_WAITING;
  return value;
}

void huc6273_start_frame() {
  huc6273_log_frame();
  const uint64_t now = huc6273_now();
  huc6273_pop_due_bits(now);

  // While a vsync swap has not reached its ready time, this frame start leaves both the swap and
  // the PE lock alone, so the lock count does not run down.
  const bool waiting = huc.SwapPending && huc.SwapPendingVsync && now < huc.SwapReadyTime;
  if (huc.SwapPending && !waiting) huc6273_perform_swap(now);
  if (!waiting) {
    if (huc.PELockFramesRemaining > 0) {
      if (--huc.PELockFramesRemaining == 0) huc.PELockedUntilFrame = false;
    } else {
      huc.PELockedUntilFrame = false;
    }
  }

  huc.InterruptStatus |= HUC6273_STATUS_FRAME_START;
  huc.MiscStatus |= MISC_STATUS_FRAME_BITS;
  // Comes after the lock update, so the frame start that ends the lock also answers the read.
  if (huc.DeferredPEReadPending && !huc.PELockedUntilFrame) huc6273_answer_deferred_pe_read();
}
