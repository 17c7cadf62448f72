// One boot as the checks, the outputs and the explorations see it, right after it ran.
#ifndef TOOLS_PEISIM_RUN_BOOTRECORD_H_
#define TOOLS_PEISIM_RUN_BOOTRECORD_H_

#include <cstdint>

#include "sim/boot/BootPlan.h"
#include "sim/machine/BootRun.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/BootSummary.h"
#include "tools/peisim/scenario/Expectation.h"

namespace peisim {

// The machine the boot found, its events, what they show and the machine it left, valid
// while it is handed over. Whoever takes it keeps what it needs, never the events.
struct BootRecord {
  const sim::MachineState &before;
  const sim::Trace &events;     // boot_start to boot_end
  const BootSummary &summary;   // worked out once from the events
  const sim::BootPlan *plan = nullptr;  // what the scenario said of the boot, when known
  const Expectation *expect = nullptr;  // what the boot must do, when the scenario says
  unsigned number = 0;                  // from 1
  sim::BootOutcome outcome;
  const sim::MachineState &after;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_BOOTRECORD_H_
