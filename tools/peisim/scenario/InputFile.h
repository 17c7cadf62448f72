// Reading an input file (a scenario, a state file) whole, within the size any of them may
// have, and how messages name it.
#ifndef TOOLS_PEISIM_SCENARIO_INPUTFILE_H_
#define TOOLS_PEISIM_SCENARIO_INPUTFILE_H_

#include <cstddef>
#include <string>

namespace peisim {

// The most a scenario or a state file may hold: a scenario needs kilobytes.
constexpr size_t kLargestInputFile = 16 << 20;

// The whole file ("-": standard input), read as a stream up to kLargestInputFile bytes;
// a UsageError when it cannot be read or is larger. `what` names it in the message.
std::string ReadFile(const std::string &path, const char *what);

// How messages name an input file: "<stdin>" for "-".
inline std::string InputLabel(const std::string &path) { return path == "-" ? "<stdin>" : path; }

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_INPUTFILE_H_
