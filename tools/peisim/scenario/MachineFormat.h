// The machine format: the machine of a scenario, the changes a boot's `set` makes to it,
// and the state file that --state keeps between runs, read and written.
#ifndef TOOLS_PEISIM_SCENARIO_MACHINEFORMAT_H_
#define TOOLS_PEISIM_SCENARIO_MACHINEFORMAT_H_

#include <string>
#include <string_view>

#include "sim/state/MachineState.h"
#include "tools/peisim/support/Json.h"

namespace peisim {

class At;

// The machine at `at`, or with `is_set` the changes to it (there null removes a key or a
// variable). An InputError names the path of a mistake.
sim::MachinePatch ReadMachine(const At &at, bool is_set);

// A scenario's machine: its CMOS from the dump "cmos_file" names (relative to the scenario
// file `scenario_path`) when there is one, the other fields on top.
sim::MachineState ScenarioMachine(const At &at, const std::string &scenario_path);

// A file in the machine format, as --state reads it.
sim::MachineState ParseMachineFile(std::string_view text);

// Every field, so that reading it back gives the same machine.
Json MachineJson(const sim::MachineState &state);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_MACHINEFORMAT_H_
