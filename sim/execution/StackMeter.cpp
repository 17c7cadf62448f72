#include "sim/execution/StackMeter.h"

#include <algorithm>

#include "sim/execution/ModuleBoundary.h"

namespace sim {

uintptr_t ModuleBoundary::NoteCallFromModule(uintptr_t return_slot) {
  const uintptr_t outer_floor = stack_floor_;
  stack_floor_ = return_slot + sizeof(uintptr_t);
  if (!measure_stack_ || depth_ == 0 || depth_ > kMeasuredDepth) return outer_floor;
  HandlerFrame &frame = handlers_[depth_ - 1];
  // The call's return address lies below the handler's own, on the module's stack.
  if (return_slot == 0 || return_slot >= frame.return_slot) return outer_floor;
  frame.deepest = std::max(frame.deepest, static_cast<uint32_t>(frame.return_slot + 4 - return_slot));
  return outer_floor;
}

}  // namespace sim
