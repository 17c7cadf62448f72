// One boot as the checks and the outputs see it, right after it ran.
#ifndef TOOLS_PEISIM_RUN_BOOTRECORD_H_
#define TOOLS_PEISIM_RUN_BOOTRECORD_H_

#include "sim/boot/BootPlan.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Expectation.h"

namespace peisim {

// The machine the boot found, and its events. The outputs take the run boot by boot and
// keep what they need, never the events.
struct BootRecord {
  const sim::MachineState &before;
  const sim::Trace &events;              // boot_start to boot_end
  const sim::BootPlan *plan = nullptr;   // what the scenario said of the boot, when known
  const Expectation *expect = nullptr;   // what the boot must do, when the scenario says
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_BOOTRECORD_H_
