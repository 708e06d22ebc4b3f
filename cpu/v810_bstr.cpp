// NEC V810 CPU: the bit-string instructions. Until they are built every sub-opcode is reserved.
#include "cpu/v810_internal.h"

bool v810_bstr_subop(int32_t &ts, uint32_t) {
  v810_state.PC -= 2;
  v810_raise(ts, RESERVED_OPCODE_HANDLER, RESERVED_OPCODE_CODE);
  return false;
}
