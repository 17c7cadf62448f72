// Booting a machine through a list of boots, as every exploration does it, on the host
// build or on a firmware image loaded before the run.
#ifndef TOOLS_PEISIM_EXPLORE_BOOTS_H_
#define TOOLS_PEISIM_EXPLORE_BOOTS_H_

#include <functional>
#include <vector>

#include "sim/boot/Boot.h"
#include "sim/machine/Machine.h"
#include "sim/boot/BootPlan.h"
#include "sim/state/MachineState.h"
#include "sim/machine/ModuleImage.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/batch/Batch.h"

namespace peisim::explore {

// How long the caller of explore's, powercut's and diff's workers waits for a sign of life
// from one that holds a job: their boots run with the machine's default time limit.
constexpr double kWorkerSilenceLimitS =
    batch::SilenceLimitFor(static_cast<double>(sim::ModuleBoundary::kDefaultTimeLimitUs) / 1e6);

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

// Boots runs of boots one after another on one machine, the host build or a firmware
// image, so that what a machine sets up once serves every run of a worker.
class Booter {
 public:
  explicit Booter(sim::ModuleImage *image);

  // Boots `plans` in order on the machine, started as `initial`, and hands each boot to
  // `on_boot`; stops early when it returns false. A boot that ends in an internal error
  // is thrown as std::runtime_error.
  void Run(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans,
           const std::function<bool(const BootRun &)> &on_boot, unsigned first_number = 1);

 private:
  sim::Machine machine_;
  sim::MachineState before_;
};

// The same on a machine of its own.
void RunBoots(const sim::MachineState &initial, const std::vector<sim::BootPlan> &plans, sim::ModuleImage *image,
              const std::function<bool(const BootRun &)> &on_boot, unsigned first_number = 1);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_BOOTS_H_
