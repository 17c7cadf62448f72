// How deep the module's own stack goes below each handler (--stack).
//
// At every call the module makes into peisim, the entry stub keeps where the call's return
// address lies (HostState.h): the floor of the module's part of its stack, below which
// peisim's frames lie. Measuring, the boundary keeps for each handler the bytes from the
// handler's return address down to the deepest such call.
#include <algorithm>

#include "sim/execution/ModuleBoundary.h"

namespace sim {

void ModuleBoundary::MeasureCallFromModule(uintptr_t return_slot) {
  if (depth_ == 0 || depth_ > kMeasuredDepth) return;
  HandlerFrame &frame = handlers_[depth_ - 1];
  // The call's return address lies below the handler's own, on the module's stack.
  if (return_slot >= frame.return_slot) return;
  frame.deepest = std::max(frame.deepest, static_cast<uint32_t>(frame.return_slot + 4 - return_slot));
}

}  // namespace sim
