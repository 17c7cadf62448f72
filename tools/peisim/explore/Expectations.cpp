/*
 * Boots a scenario once and gathers its failed expectations as lines: those of the boots, one boot
 * after another, then those of the whole run, then the faults that nothing allowed.
 */
#include "tools/peisim/explore/Expectations.h"

#include "tools/peisim/check/Check.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"

namespace peisim::explore {

PlainRunCheck CheckPlainRun(const Scenario &scenario, const std::string &label, sim::ModuleImage *image) {
  PlainRunCheck result;
  RunCheck check(scenario);
  const BootedRun run = BootScenario(scenario, image, BootOptions{}, [&](size_t index, const BootRecord &boot) {
    for (const Failure &failure : check.AddBoot(index, boot)) result.lines.push_back(failure.Line(label));
  });
  // An internal error leaves no verdict to give, so it is thrown before Finish is asked for one.
  if (run.internal_error) throw std::runtime_error(*run.internal_error);
  const Verdict verdict = check.Finish();
  for (const Failure &failure : verdict.run_failures) result.lines.push_back(failure.Line(label));
  for (const auto &[boot, error] : verdict.unallowed_faults) {
    result.lines.push_back(Escaped(label) + ": boots[" + std::to_string(boot) +
                           "]: a module fault that no expectation allows: " + Escaped(error));
  }
  result.exit_code = verdict.exit_code;
  return result;
}

}  // namespace peisim::explore
