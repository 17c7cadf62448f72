// Running a scenario: the machine boots once per entry of its boots, and what happened
// goes to the trace, the report, the VCD and SVG pictures and the state file.
#ifndef TOOLS_PEISIM_RUN_H_
#define TOOLS_PEISIM_RUN_H_

#include <memory>
#include <string>
#include <vector>

#include "sim/MachineState.h"
#include "sim/ModuleImage.h"
#include "sim/Trace.h"
#include "tools/peisim/ScenarioFile.h"

namespace peisim {

// One boot as the outputs see it, right after it ran: the machine it found, and its
// events. The outputs take the run boot by boot and keep what they need, never the events.
struct BootRecord {
  const sim::MachineState &before;
  const sim::Trace &events;  // boot_start to boot_end
};

// The outputs of a run, by file name; empty when not asked for, "-" for standard output.
struct RunOptions {
  std::string scenario_file;  // the scenario's file, when it came from one: no output may overwrite it
  std::string trace;
  std::string state;
  std::string vcd;
  std::string svg;
  std::string image;  // a firmware image of the module to boot instead of the host build
  double timeout = 5;  // the module's running time allowed in each boot, in seconds; 0 for no limit
};

// The firmware image at `path`; nullptr when `path` is empty. A UsageError when it cannot
// be loaded.
std::unique_ptr<sim::ModuleImage> LoadImage(const std::string &path);

// A UsageError when the image cannot boot the scenario: a machine it starts a boot with
// places the root-complex block where the image's accesses cannot be trapped.
void CheckRootComplex(sim::ModuleImage &image, const Scenario &scenario, const std::string &image_path);

// Validates the options and files, runs the scenario and writes its outputs. Returns the
// exit code; throws UsageError for a bad option or file, before anything runs.
int RunScenario(Scenario scenario, const RunOptions &options);

}  // namespace peisim

#endif  // TOOLS_PEISIM_RUN_H_
