// A machine kept from boot to boot, and from scenario to scenario, boots as a fresh one:
// nothing of a boot but the machine state reaches the next.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tools/peisim/output/TraceWriter.h"
#include "tools/peisim/run/Booter.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/scenario/MachineFormat.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace test {
namespace {

// Every boot of the scenario as trace lines, then the machine it left. The events' sequence
// and boot numbers count on over the machine's runs: they are left out.
std::vector<std::string> BootsOf(peisim::Booter &booter, const peisim::Scenario &scenario) {
  static const std::regex kNumbering("\"seq\":[0-9]+,\"boot\":[0-9]+,");
  std::vector<std::string> lines;
  booter.Start(scenario.machine);
  for (const sim::BootPlan &plan : scenario.boots()) {
    std::optional<std::string> internal;
    booter.Boot(plan, nullptr, [&](const peisim::BootRecord &boot) {
      for (const sim::TraceEvent event : boot.events) lines.push_back(std::regex_replace(peisim::TraceLine(event), kNumbering, ""));
      lines.push_back(peisim::MachineJson(boot.after).dump());
      return true;
    }, &internal);
    EXPECT_FALSE(internal) << *internal;
  }
  return lines;
}

// Every built-in scenario in turn on one machine, forwards and then backwards (so that each
// follows a different one), each compared with its boots on a machine of its own.
TEST(Booter, AKeptMachineBootsEveryScenarioAsAFreshOne) {
  std::vector<peisim::Scenario> scenarios;
  std::vector<std::string> names = peisim::BuiltinScenarioNames();
  for (const std::string &name : names) scenarios.push_back(peisim::ParseScenario(peisim::BuiltinScenario(name).text));
  std::vector<std::vector<std::string>> fresh;
  for (const peisim::Scenario &scenario : scenarios) {
    peisim::Booter booter(nullptr);
    fresh.push_back(BootsOf(booter, scenario));
  }
  std::vector<size_t> order;
  for (size_t i = 0; i < scenarios.size(); ++i) order.push_back(i);
  for (size_t i = scenarios.size(); i > 0; --i) order.push_back(i - 1);
  peisim::Booter kept(nullptr);
  for (size_t round = 0; round < order.size(); ++round) {
    const size_t i = order[round];
    SCOPED_TRACE(names[i] + " (run " + std::to_string(round + 1) + ")");
    const std::vector<std::string> lines = BootsOf(kept, scenarios[i]);
    ASSERT_EQ(lines.size(), fresh[i].size());
    for (size_t line = 0; line < lines.size(); ++line) ASSERT_EQ(lines[line], fresh[i][line]) << "line " << line;
  }
}

}  // namespace
}  // namespace test
