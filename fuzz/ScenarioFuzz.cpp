// The scenario file: any bytes are either a scenario or one InputError that says where
// and what, and every scenario accepted boots without an internal error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "sim/Machine.h"
#include "tools/peisim/ScenarioFile.h"

namespace {

// Enough boots to reach every multi-boot path, few enough to keep the target fast.
constexpr size_t kBootsRun = 8;

void BootAll(const peisim::Scenario &scenario) {
  sim::Machine machine(scenario.machine);
  for (size_t i = 0; i < scenario.boots.size() && i < kBootsRun; ++i) {
    const sim::BootOutcome outcome = machine.RunBoot(scenario.boots[i]);
    fuzz::Check(outcome.how != sim::BootOutcome::How::kInternal,
                "boot " + std::to_string(i + 1) + " ended in an internal error: " + outcome.error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  peisim::Scenario scenario;
  try {
    scenario = peisim::ParseScenario(text);
  } catch (const peisim::InputError &e) {
    fuzz::Check(!e.where().empty() && *e.what() != 0, "an input error that says neither where nor what");
    return 0;
  }
  fuzz::Check(!scenario.boots.empty(), "a scenario without boots was accepted");
  BootAll(scenario);
  return 0;
}
