// Booting a scenario: the machine boots once per entry of its boots, and each boot is
// handed, as a record, to whoever watches the run (checks, outputs, explorations).
#ifndef TOOLS_PEISIM_RUN_RUN_H_
#define TOOLS_PEISIM_RUN_RUN_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/state/MachineState.h"
#include "sim/machine/ModuleImage.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/run/Booter.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/Vary.h"

namespace peisim {

// What a run of a scenario leaves once its boots have gone by.
struct BootedRun {
  sim::MachineState final_state;
  std::optional<std::string> internal_error;  // a boot stopped by an internal error of peisim
};

// The events of a run count from 2: seq 1 is the trace file's run header.
constexpr uint64_t kFirstEventSeq = 2;

// Called after each boot with its index and record, valid during the call only.
using OnBoot = std::function<void(size_t index, const BootRecord &boot)>;

// Boots the scenario's machine once per boot, on `image` when given, the host build
// otherwise, and stops after a boot that ended in an internal error.
BootedRun BootScenario(const Scenario &scenario, sim::ModuleImage *image, const BootOptions &options,
                       const OnBoot &on_boot);

// The firmware image at `path`, or nullptr for an empty path, run in a process of its own
// when `isolate`; a UsageError when it cannot be loaded (or `isolate` has no image).
std::unique_ptr<sim::ModuleImage> LoadImage(const std::string &path, bool isolate = false);

// Refuses (a UsageError) a scenario whose boots start with an RCBA where `image` cannot
// have its root-complex block.
void CheckRootComplex(sim::ModuleImage &image, const Scenario &scenario, const std::string &image_path);
// The same for an exploration's scenario and every RCBA value it varies (at vary.PATH[i]),
// before any of its points runs.
void CheckRootComplex(sim::ModuleImage &image, const Exploration &exploration, const std::string &image_path);

// --timeout's seconds as the machine's time limit in microseconds, rounded up; 0 (no limit)
// for 0.
uint64_t TimeLimitUs(double seconds);

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_RUN_H_
