// NEC V810 CPU: the floating-point unit. Until it is built every sub-opcode is reserved.
#include "cpu/v810_internal.h"

void v810_fpu_op(int32_t &ts, uint32_t, uint32_t, uint32_t) {
  v810_state.PC -= 4;
  ts += 1;
  v810_raise(ts, RESERVED_OPCODE_HANDLER, RESERVED_OPCODE_CODE);
}
