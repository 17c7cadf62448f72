// The one loop that boots a machine through boots, one after another, for every command:
// on the host build or on a firmware image loaded before the run. Each boot is handed, as
// a BootRecord, to whoever watches it (checks, outputs, explorations).
#ifndef TOOLS_PEISIM_RUN_BOOTER_H_
#define TOOLS_PEISIM_RUN_BOOTER_H_

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "sim/boot/BootPlan.h"
#include "sim/execution/ModuleBoundary.h"
#include "sim/machine/Machine.h"
#include "sim/machine/ModuleImage.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/run/BootRecord.h"

namespace peisim {

// How long the caller of explore's, powercut's and diff's workers waits for a sign of life
// from one that holds a job: their boots (Booter::Run, which gives one after each boot) run
// with the machine's default time limit.
constexpr double kWorkerSilenceLimitS =
    batch::SilenceLimitFor(static_cast<double>(sim::ModuleBoundary::kDefaultTimeLimitUs) / 1e6);

struct BootOptions {
  uint64_t time_limit_us = 0;  // the module's running time allowed in each boot; 0: no limit
  bool measure_stack = false;  // the module's stack below each handler, on its returns (--stack)
  sim::Trace::Sink sink;       // gets every event as it is recorded
  // Called with the machine before its first boot, once the image has taken it (a debugger
  // takes the image's traps here).
  std::function<void(sim::Machine &machine)> attach;
};

// Gets each boot right after it ran, valid during the call only; returns whether to go on.
using OnBootRecord = std::function<bool(const BootRecord &boot)>;

// A machine that boots the host build or `image`, so that what it sets up once serves
// every boot it runs.
class Booter {
 public:
  explicit Booter(sim::ModuleImage *image, const BootOptions &options = {});

  sim::Machine &machine() { return machine_; }

  // Starts a run on a machine as `initial`; its boots count from `first_number`.
  void Start(const sim::MachineState &initial, unsigned first_number = 1);
  // Boots `plan` on the machine as the last boot left it and hands the boot to `on_boot`;
  // returns whether to go on. A boot that ends in an internal error of peisim: with
  // `internal_error`, handed over, then its error kept there, and the run stops; without,
  // thrown as std::runtime_error before it is handed over.
  bool Boot(const sim::BootPlan &plan, const Expectation *expect, const OnBootRecord &on_boot,
            std::optional<std::string> *internal_error = nullptr);

  // Start, then Boot for each of `plans` while it goes on (an internal error thrown), with a
  // sign of life to the batch after each boot.
  void Run(const sim::MachineState &initial, std::span<const sim::BootPlan> plans, const OnBootRecord &on_boot,
           unsigned first_number = 1);

 private:
  sim::Machine machine_;
  sim::MachineState before_;
  BootSummary summary_;  // the last boot's, its room reused by the next
  unsigned number_ = 1;
};

// Makes `to` a copy of `from` in the room `to` already holds: a key both hold keeps its
// node and the room of its bytes, and so do the variables, so that setting a machine back
// to the same start boot after boot allocates nothing.
void CopyMachineState(const sim::MachineState &from, sim::MachineState &to);

// Run on a machine of its own.
void RunBoots(const sim::MachineState &initial, std::span<const sim::BootPlan> plans, sim::ModuleImage *image,
              const OnBootRecord &on_boot, unsigned first_number = 1);

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_BOOTER_H_
