// The scenario file and the machine format, read into the machine's own types. Every
// mistake in a file is reported as an InputError with the JSON path of the value at
// fault (boots[1].set.cmos.0x1FF), or the line and column when the file is not JSON.
#ifndef TOOLS_PEISIM_SCENARIO_FILE_H_
#define TOOLS_PEISIM_SCENARIO_FILE_H_

#include <stdexcept>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/BootPlan.h"
#include "sim/MachineState.h"
#include "sim/Trace.h"
#include "tools/peisim/Expectation.h"

namespace peisim {

class InputError : public std::runtime_error {
 public:
  InputError(std::string where, const std::string &what)
      : std::runtime_error(what), where_(std::move(where)), message_(what) {}
  // A JSON path, or "line L, column C".
  const std::string &where() const { return where_; }
  // What is wrong, whole: what() ends at a NUL that a string of the file holds.
  const std::string &message() const { return message_; }

 private:
  std::string where_;
  std::string message_;
};

struct Scenario {
  std::string file;  // where it was read from, for messages ("<stdin>", "scenarios/x.json")
  std::string name;
  std::string description;
  sim::MachineState machine;
  std::vector<sim::BootPlan> boots;
  std::vector<std::optional<Expectation>> expect;  // one per boot
  std::optional<int> expect_exit;                   // the exit code the boots must give, 0 or 1

  // Whether the scenario says what must happen: then its run is a check.
  bool HasExpectations() const;
};

// Parses JSON text, rejecting an object that names a field twice.
sim::Json ParseJsonText(std::string_view text);

// `path` is the file the text came from ("-" or empty: none); a machine's "cmos_file" is
// named relative to its directory.
Scenario ParseScenario(std::string_view text, const std::string &path = "");

// A file in the machine format, as --state reads it.
sim::MachineState ParseMachineFile(std::string_view text);

// The trace event names a fail rule may name.
const std::vector<std::string> &FailableCalls();

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_FILE_H_
