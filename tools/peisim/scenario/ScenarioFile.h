// The scenario file, read into the machine's own types. Every mistake in a file is
// reported as an InputError with the JSON path of the value at fault
// (boots[1].set.cmos.0x1FF), or the line and column when the file is not JSON.
#ifndef TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_
#define TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/boot/BootPlan.h"
#include "sim/state/MachineState.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/scenario/InputError.h"
#include "tools/peisim/scenario/ScenarioSource.h"
#include "tools/peisim/scenario/StrictJson.h"

namespace peisim {

// Gets each boot of a scenario in order, with its index and expectation, and says whether
// to go on.
using BootVisitor =
    std::function<bool(size_t index, const sim::BootPlan &plan, const std::optional<Expectation> &expect)>;

struct Scenario {
  std::string file;  // where it was read from, for messages ("<stdin>", "scenarios/x.json")
  std::string name;
  std::string description;
  std::optional<std::string> skip;  // why `peisim test` does not run it
  sim::MachineState machine;
  std::optional<int> expect_exit;  // the exit code the boots must give, 0 or 1

  // Whether the scenario says what must happen: then its run is a check.
  bool HasExpectations() const;
  size_t BootCount() const;
  // Hands every boot to `visit` in order while it returns true, whichever way the scenario
  // was read: the way every command that boots it goes through its boots.
  void ForEachBoot(const BootVisitor &visit) const;

  // Every boot's plan in memory, for the commands that go back and forth between the boots
  // or change them (explore, powercut, diff, bench). A scenario read as it runs
  // (ParseScenarioStreamed) reads them from its text the first time and holds them from
  // then on: its memory then grows with its boots.
  const std::vector<sim::BootPlan> &boots() const;
  std::vector<sim::BootPlan> &boots();
  // The same for the boots' expectations, one a boot.
  const std::vector<std::optional<Expectation>> &expectations() const;
  // Makes these the scenario's boots, held in memory.
  void SetBoots(std::vector<sim::BootPlan> plans, std::vector<std::optional<Expectation>> expect = {});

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
  void SetStreamed(Streamed streamed) { streamed_ = std::move(streamed); }
  // The text the boots are read from, or nullptr when they are held.
  const Streamed *streamed() const { return streamed_ ? &*streamed_ : nullptr; }

 private:
  // Reads a streamed scenario's boots into memory.
  void Hold() const;

  // Held (read once, then kept): mutable, so that a scenario read streamed is held when
  // its boots are first asked for.
  mutable std::vector<sim::BootPlan> plans_;
  mutable std::vector<std::optional<Expectation>> expect_;
  mutable std::optional<Streamed> streamed_;
};

// The most boots ParseScenario holds: the commands that keep every boot of a scenario in
// memory (explore, powercut, diff, bench, bless) refuse more before making room for them.
constexpr size_t kMostHeldBoots = size_t{1} << 16;

// `path` is the file the text came from ("-" or empty: none); a machine's "cmos_file" is
// named relative to its directory. Its boots are held, at most kMostHeldBoots of them.
Scenario ParseScenario(std::string_view text, const std::string &path = "");

// The same, checked as wholly, for a run that takes its boots one at a time: the boots are
// not kept, whatever their number (ForEachBoot reads them again from `source`). A text laid
// out as a valid scenario's is parsed one boot at a time, so that memory does not grow
// with its boots either; any other is read as one document, which finds its first mistake.
Scenario ParseScenarioStreamed(const std::shared_ptr<const ScenarioSource> &source, const std::string &path = "");
Scenario ParseScenarioStreamed(std::string text, const std::string &path = "");

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_SCENARIOFILE_H_
