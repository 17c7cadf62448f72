// Booting a machine through a list of boots, as every exploration does it, on the host
// build or on a firmware image loaded before the run.
#ifndef TOOLS_PEISIM_EXPLORE_BOOTS_H_
#define TOOLS_PEISIM_EXPLORE_BOOTS_H_

#include <functional>
#include <vector>

#include "sim/Boot.h"
#include "sim/BootPlan.h"
#include "sim/MachineState.h"
#include "sim/ModuleImage.h"
#include "sim/Trace.h"

namespace peisim::explore {

// One boot as explorations see it, valid while it is handed over.
struct BootRun {
  unsigned number = 0;                       // from 1
  const sim::MachineState *before = nullptr;  // the machine as the boot found it
  const sim::Trace *trace = nullptr;          // its events, boot_start to boot_end
  sim::BootOutcome outcome;
  const sim::MachineState *after = nullptr;  // the machine it left

  // The boot mode it left (0 when it ended without boot_end).
  uint32_t mode_left() const;
};

// Boots `plans` in order on a machine that starts as `initial`, the host build when
// `image` is null, and hands each boot to `on_boot`; stops early when it returns false
// or a boot ends in an internal error (which it throws as std::runtime_error).
void RunBoots(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans, sim::ModuleImage *image,
              const std::function<bool(const BootRun &)> &on_boot, unsigned first_number = 1);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_BOOTS_H_
