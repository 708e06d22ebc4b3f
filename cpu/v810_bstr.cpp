// NEC V810 CPU: the bit-string instructions (searches and the logical moves), one word at a time.
//
// The registers, bus accesses and cycles are those of a bit-serial engine that reads each word once
// into a buffer and writes a destination word once, when its last bit is done; the loops below take
// whole runs of bits inside the buffered words at a time.
#include <bit>

#include "cpu/v810_internal.h"

namespace {

V810State &S = v810_state;

constexpr uint32_t SUBOP_SEARCH_LAST = 3;

inline uint32_t low_mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

inline void set_z(bool z) { S.S_REG[PSW] = (S.S_REG[PSW] & ~PSW_Z) | (z ? PSW_Z : 0); }

// Word reads and writes of the engine: `cost` cycles first, 2 more before the high half of a split access.
uint32_t read_word(int32_t &ts, uint32_t address, int32_t cost) {
  ts += cost;
  if (v810_read_is_32(address)) return S.bus.mem_read32(ts, address);
  uint32_t lo = S.bus.mem_read16(ts, address) & 0xFFFF;
  ts += 2;
  uint32_t hi = S.bus.mem_read16(ts, address | 2) & 0xFFFF;
  return lo | hi << 16;
}

void write_word(int32_t &ts, uint32_t address, uint32_t value) {
  ts += 2;
  if (v810_write_is_32(address)) {
    S.bus.mem_write32(ts, address, value);
    return;
  }
  S.bus.mem_write16(ts, address, value & 0xFFFF);
  ts += 2;
  S.bus.mem_write16(ts, address | 2, value >> 16);
}

// SCH0BSU, SCH0BSD, SCH1BSU, SCH1BSD.
bool search(int32_t &ts, uint32_t subop) {
  uint32_t *R = S.P_REG;
  const bool want_one = subop >> 1;
  const bool down = subop & 1;
  int32_t offset = int32_t(R[27] & 31);
  uint32_t address = R[30] & ~3u;
  uint32_t length = R[28];
  uint32_t skipped = R[29];
  auto store = [&](bool z) {
    R[27] = uint32_t(offset);
    R[28] = length;
    R[29] = skipped;
    R[30] = address;
    set_z(z);
  };
  if (length == 0) {
    R[27] = uint32_t(offset);
    R[30] = address;
    set_z(true);
    return false;
  }
  for (;;) {
    if (!S.have_src_cache) {
      S.src_cache = read_word(ts, address, 3);
      S.have_src_cache = true;
    }
    const uint32_t bits = want_one ? S.src_cache : ~S.src_cache;
    const uint32_t available = down ? uint32_t(offset) + 1 : 32 - uint32_t(offset);
    const uint32_t run = length < available ? length : available;
    uint32_t pos;  // bits passed before the one found, or run when none is found
    if (!down) {
      uint32_t x = (bits >> offset) & low_mask(run);
      pos = x ? uint32_t(std::countr_zero(x)) : run;
    } else {
      uint32_t x = (bits << (31 - offset)) & ~low_mask(32 - run);
      pos = x ? uint32_t(std::countl_zero(x)) : run;
    }
    skipped += pos;
    length -= pos;
    if (pos < run) {
      // Found: r27/r30 name the bit just before it in the search's direction.
      offset = down ? offset - int32_t(pos) + 1 : offset + int32_t(pos) - 1;
      if (offset == -1 || offset == 32) {
        offset &= 31;
        address += down ? 4 : -4;
      }
      store(false);
      return false;
    }
    offset += down ? -int32_t(pos) : int32_t(pos);
    if (offset == -1 || offset == 32) {
      offset = down ? 31 : 0;
      S.have_src_cache = false;
      address += down ? -4 : 4;
      if (ts >= v810_next_event_ts) {
        store(length == 0);
        return length != 0;
      }
    }
    if (length == 0) {
      store(true);
      return false;
    }
  }
}

inline uint32_t combine(uint32_t subop, uint32_t d, uint32_t s) {
  switch (subop) {
    case 8: return d | s;    // ORBSU
    case 9: return d & s;    // ANDBSU
    case 10: return d ^ s;   // XORBSU
    case 11: return s;       // MOVBSU
    case 12: return d | ~s;  // ORNBSU
    case 13: return d & ~s;  // ANDNBSU
    case 14: return d ^ ~s;  // XORNBSU
    default: return ~s;      // NOTBSU
  }
}

// ORBSU, ANDBSU, XORBSU, MOVBSU, ORNBSU, ANDNBSU, XORNBSU, NOTBSU.
bool transfer(int32_t &ts, uint32_t subop) {
  uint32_t *R = S.P_REG;
  uint32_t dst_offset = R[26] & 31;
  uint32_t src_offset = R[27] & 31;
  uint32_t length = R[28];
  uint32_t dst_address = R[29] & ~3u;
  uint32_t src_address = R[30] & ~3u;
  auto store = [&]() {
    R[26] = dst_offset;
    R[27] = src_offset;
    R[28] = length;
    R[29] = dst_address;
    R[30] = src_address;
  };
  while (length != 0) {
    if (!S.have_src_cache) {
      S.src_cache = read_word(ts, src_address, 2);
      S.have_src_cache = true;
    }
    if (!S.have_dst_cache) {
      S.dst_cache = read_word(ts, dst_address, 2);
      S.have_dst_cache = true;
    }
    uint32_t run = 32 - (src_offset > dst_offset ? src_offset : dst_offset);
    if (length < run) run = length;
    const uint32_t mask = low_mask(run);
    const uint32_t s = ((S.src_cache >> src_offset) & mask) << dst_offset;
    const uint32_t d = S.dst_cache;
    const uint32_t dst_mask = mask << dst_offset;
    S.dst_cache = (d & ~dst_mask) | (combine(subop, d, s) & dst_mask);
    src_offset += run;
    dst_offset += run;
    length -= run;
    if (src_offset == 32) {
      src_offset = 0;
      src_address += 4;
      S.have_src_cache = false;
    }
    if (dst_offset == 32) {
      dst_offset = 0;
      write_word(ts, dst_address, S.dst_cache);
      dst_address += 4;
      S.have_dst_cache = false;
      if (ts >= v810_next_event_ts) {
        store();
        return length != 0;
      }
    }
  }
  // A partly changed destination word goes back only now.
  if (S.have_dst_cache) write_word(ts, dst_address, S.dst_cache);
  store();
  return false;
}

}  // namespace

bool v810_bstr_subop(int32_t &ts, uint32_t subop) {
  if (subop <= SUBOP_SEARCH_LAST) return search(ts, subop);
  return transfer(ts, subop);
}
