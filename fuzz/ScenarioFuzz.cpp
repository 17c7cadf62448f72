// The scenario file: any bytes are either a scenario or one InputError that says where
// and what, and every scenario accepted boots without an internal error. The reading a run
// uses, which cuts the boots apart and reads them one at a time, refuses what the whole
// reading refuses, with the same mistake, and gives the same boots for all it accepts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "sim/machine/Machine.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/MachineFormat.h"

namespace {

// Enough boots to reach every multi-boot path, few enough to keep the target fast.
constexpr size_t kBootsRun = 8;

std::string Said(const peisim::InputError &error) { return error.where() + ": " + error.message(); }

// Boots the whole reading's boots and the streamed reading's side by side, each on a
// machine of its own: they end alike and leave the same machine.
void BootAll(const peisim::Scenario &whole, const peisim::Scenario &streamed) {
  sim::Machine machine(whole.machine);
  sim::Machine streamed_machine(streamed.machine);
  streamed.ForEachBoot([&](size_t i, const sim::BootPlan &plan, const std::optional<peisim::Expectation> &) {
    const std::string boot = "boot " + std::to_string(i + 1);
    fuzz::Check(i < whole.BootCount(), boot + " is past the whole reading's boots");
    const sim::BootOutcome outcome = machine.RunBoot(whole.boots()[i]);
    fuzz::Check(outcome.how != sim::BootOutcome::How::kInternal,
                boot + " ended in an internal error: " + outcome.error);
    const sim::BootOutcome streamed_outcome = streamed_machine.RunBoot(plan);
    fuzz::Check(streamed_outcome.how == outcome.how && streamed_outcome.error == outcome.error,
                boot + " ended otherwise when streamed: " + streamed_outcome.error);
    fuzz::Check(peisim::MachineJson(streamed_machine.state()) == peisim::MachineJson(machine.state()),
                boot + " left another machine when streamed");
    return i + 1 < kBootsRun;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  peisim::Scenario scenario;
  std::optional<peisim::InputError> refused;
  try {
    scenario = peisim::ParseScenario(text);
  } catch (const peisim::InputError &e) {
    fuzz::Check(!e.where().empty() && *e.what() != 0, "an input error that says neither where nor what");
    refused = e;
  }
  peisim::Scenario streamed;
  try {
    streamed = peisim::ParseScenarioStreamed(text);
  } catch (const peisim::InputError &e) {
    fuzz::Check(refused.has_value(), "streamed, a scenario the whole reading accepts is refused: " + Said(e));
    fuzz::Check(Said(e) == Said(*refused), "streamed, the refusal is " + Said(e) + ", not " + Said(*refused));
    return 0;
  }
  fuzz::Check(!refused,
              "streamed, a scenario the whole reading refuses is accepted: " + (refused ? Said(*refused) : ""));
  fuzz::Check(scenario.BootCount() != 0, "a scenario without boots was accepted");
  fuzz::Check(streamed.BootCount() == scenario.BootCount(), "streamed, the scenario has another number of boots");
  fuzz::Check(streamed.HasExpectations() == scenario.HasExpectations(),
              "streamed, the scenario has expectations otherwise");
  BootAll(scenario, streamed);
  return 0;
}
