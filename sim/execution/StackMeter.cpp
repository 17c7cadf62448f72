#include "sim/execution/StackMeter.h"

#include <algorithm>

#include "sim/execution/ModuleBoundary.h"

namespace sim {

void ModuleBoundary::MeasureCallFromModule(uintptr_t return_slot) {
  if (depth_ == 0 || depth_ > kMeasuredDepth) return;
  HandlerFrame &frame = handlers_[depth_ - 1];
  // The call's return address lies below the handler's own, on the module's stack.
  if (return_slot == 0 || return_slot >= frame.return_slot) return;
  frame.deepest = std::max(frame.deepest, static_cast<uint32_t>(frame.return_slot + 4 - return_slot));
}

}  // namespace sim
