// The machine written in the machine format (what --state keeps between runs), and the
// reading of input files.
#ifndef TOOLS_PEISIM_SCENARIO_STATEFILE_H_
#define TOOLS_PEISIM_SCENARIO_STATEFILE_H_

#include <string>

#include "sim/machine/MachineState.h"
#include "sim/trace/Trace.h"

namespace peisim {

// Every field, so that reading it back gives the same machine.
sim::Json MachineJson(const sim::MachineState &state);

// The most a scenario or a state file may hold: a scenario needs kilobytes.
constexpr size_t kLargestInputFile = 16 << 20;

// The whole file ("-": standard input), read as a stream up to kLargestInputFile bytes;
// a UsageError when it cannot be read or is larger. `what` names it in the message.
std::string ReadFile(const std::string &path, const char *what);

// How messages name an input file: "<stdin>" for "-".
inline std::string InputLabel(const std::string &path) { return path == "-" ? "<stdin>" : path; }

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_STATEFILE_H_
