/*
 * Brackets a call from module code into peisim: the constructor saves the module's MM7 and float
 * state and tells the active boundary, and the destructor undoes this in reverse.
 */
#include "sim/execution/Mm7Guard.h"

#include "sim/execution/ModuleBoundary.h"
#include "sim/execution/StackMeter.h"

namespace sim {

SIM_BOUNDARY_CODE __attribute__((noinline)) HostEntry::HostEntry() {
  const uint64_t value = ReadMm7();
  // Reading MM7 marks the x87 registers as in use again, so emms has to follow the read.
  Emms();
  module_float_ = RestoreHostFloatState();
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) {
    boundary->set_module_mm7(value);
    from_module_ = boundary->EnterHost();
    if (from_module_) {
      // A call forwarded from the module's own process says where its return address lies.
      uintptr_t return_slot = boundary->TakeForwardedReturnSlot();
      if (return_slot == 0) return_slot = CallersReturnSlot(__builtin_frame_address(0));
      outer_floor_ = boundary->NoteCallFromModule(return_slot);
    }
  }
}

SIM_BOUNDARY_CODE HostEntry::~HostEntry() {
  if (ModuleBoundary *boundary = ModuleBoundary::Active()) {
    if (from_module_) boundary->LeaveCallFromModule(outer_floor_);
    boundary->LeaveHost(from_module_);
    // Written after the boundary calls, since x87 code in them could overwrite MM7.
    WriteMm7(boundary->module_mm7());
  }
  RestoreModuleFloatState(module_float_);
}

}  // namespace sim
