// One boot as the checks, the outputs and the explorations see it, right after it ran.
#ifndef TOOLS_PEISIM_RUN_BOOTRECORD_H_
#define TOOLS_PEISIM_RUN_BOOTRECORD_H_

#include <cstdint>

#include "sim/boot/BootPlan.h"
#include "sim/machine/BootRun.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Expectation.h"

namespace peisim {

// The machine the boot found, its events and the machine it left, valid while it is handed
// over. Whoever takes it keeps what it needs, never the events.
struct BootRecord {
  const sim::MachineState &before;  // filled in when the loop's options want it
  const sim::Trace &events;         // boot_start to boot_end
  const sim::BootPlan *plan = nullptr;  // what the scenario said of the boot, when known
  const Expectation *expect = nullptr;  // what the boot must do, when the scenario says
  unsigned number = 0;                  // from 1
  sim::BootOutcome outcome;
  const sim::MachineState &after;

  // The boot mode it left (0 when it ended without boot_end).
  uint32_t mode_left() const {
    const sim::BootEndState *end = events.boot_end();
    return end ? end->boot_mode() : 0;
  }
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_BOOTRECORD_H_
