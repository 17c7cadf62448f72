// The GUIDs the module uses are the ones peisim knows it by: peisim keeps its own copy of
// them (sim/oracle/ModuleFacts.h), so a GUID the module gets wrong reaches the trace
// unnamed. Every built-in scenario boots, and every GUID its boots pass, install, notify
// on, store or leave in the HOB list must have a name.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sim/oracle/ModuleFacts.h"
#include "sim/trace/GuidNames.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace test {
namespace {

// The GUIDs of one boot: those of its events, the PPIs it installed, its variables' and
// its HOBs'.
void AddGuids(const peisim::BootRecord &boot, std::set<std::string> &unnamed, std::set<std::string> &named) {
  auto add = [&](const EFI_GUID &guid) {
    const std::string name = sim::GuidName(guid);
    (name == sim::CanonicalGuid(guid) ? unnamed : named).insert(name);
  };
  for (const sim::TraceEvent event : boot.events) {
    for (const EFI_GUID &guid : event.guids()) add(guid);
  }
  const sim::BootEndState *end = boot.events.boot_end();
  if (!end) return;
  for (const EFI_GUID &guid : end->installed()) add(guid);
  for (size_t i = 0; i < end->hob_count(); ++i) add(end->hob(i).guid);
  for (const sim::Variable &variable : end->machine().variables) add(variable.guid);
}

TEST(ModuleGuids, AreTheOnesPeisimNamesInEveryBuiltinScenario) {
  std::set<std::string> unnamed, named;
  for (const peisim::EmbeddedFile &file : peisim::EmbeddedScenarioFiles()) {
    const peisim::Scenario scenario = peisim::ParseScenario(file.text, std::string(file.stem));
    peisim::BootScenario(scenario, nullptr, {}, [&](size_t, const peisim::BootRecord &boot) {
      AddGuids(boot, unnamed, named);
    });
  }
  EXPECT_TRUE(unnamed.empty()) << "unnamed: " << *unnamed.begin();
  EXPECT_TRUE(named.count("gBootStateModulePpiGuid"));
  EXPECT_TRUE(named.count("gRequestOneMarkerPpiGuid"));
}

}  // namespace
}  // namespace test
