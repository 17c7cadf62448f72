// The scenario file and the machine format, read into the machine's own types. Every
// mistake in a file is reported as an InputError with the JSON path of the value at
// fault (boots[1].set.cmos.0x1FF), or the line and column when the file is not JSON.
#ifndef TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_
#define TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/machine/BootPlan.h"
#include "sim/machine/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/scenario/ScenarioSource.h"

namespace peisim {

// A field's name as a JSON path shows it: "" for the empty name, which would otherwise
// leave nothing to see.
inline std::string PathName(const std::string &name) { return name.empty() ? "\"\"" : name; }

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

// Gets each boot of a scenario in order, with its index and expectation, and says whether
// to go on.
using BootVisitor =
    std::function<bool(size_t index, const sim::BootPlan &plan, const std::optional<Expectation> &expect)>;

struct Scenario {
  std::string file;  // where it was read from, for messages ("<stdin>", "scenarios/x.json")
  std::string name;
  std::string description;
  sim::MachineState machine;
  std::vector<sim::BootPlan> boots;                // empty when streamed
  std::vector<std::optional<Expectation>> expect;  // one per boot; empty when streamed
  std::optional<int> expect_exit;                   // the exit code the boots must give, 0 or 1

  // A scenario read by ParseScenarioStreamed keeps the file's text (in a scratch file) in
  // place of its boots, and reads them from it again, one at a time, as they run.
  struct Streamed {
    std::shared_ptr<const ScenarioSource> source;
    size_t boots = 0;
    bool expectations = false;  // whether a boot has an `expect`
    // Whether the boots are cut out of the text and parsed one at a time; if not, each
    // reading parses the whole text.
    bool split = true;
  };
  std::optional<Streamed> streamed;

  // Whether the scenario says what must happen: then its run is a check.
  bool HasExpectations() const;
  size_t BootCount() const;
  // Hands every boot to `visit` in order while it returns true.
  void ForEachBoot(const BootVisitor &visit) const;
};

// Gets each element of a document's top-level "boots" as it is read; returns false to
// stop reading.
using BootHandler = std::function<bool(const sim::Json &boot)>;

// Parses JSON text, rejecting an object that names a field twice. With `on_boot`, the
// elements of the top level's "boots" go to it one at a time and are left out of the
// document.
sim::Json ParseJsonText(std::string_view text, const BootHandler *on_boot = nullptr);

// `path` is the file the text came from ("-" or empty: none); a machine's "cmos_file" is
// named relative to its directory.
Scenario ParseScenario(std::string_view text, const std::string &path = "");

// The same, checked as wholly, for a run that takes its boots one at a time: the boots are
// not kept, whatever their number (ForEachBoot reads them again from `source`). A text laid
// out as a valid scenario's is parsed one boot at a time, so that memory does not grow
// with its boots either; any other is read as one document, which finds its first mistake.
Scenario ParseScenarioStreamed(const std::shared_ptr<const ScenarioSource> &source, const std::string &path = "");
Scenario ParseScenarioStreamed(std::string text, const std::string &path = "");

// A file in the machine format, as --state reads it.
sim::MachineState ParseMachineFile(std::string_view text);

// The trace event names a fail rule may name.
const std::vector<std::string> &FailableCalls();

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_
