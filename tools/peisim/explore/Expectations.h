// The expectations of a scenario, for the commands that boot it among many other runs
// (explore, powercut): they hold for the scenario as it stands, so they are checked on
// its plain run alone.
#ifndef TOOLS_PEISIM_EXPLORE_EXPECTATIONS_H_
#define TOOLS_PEISIM_EXPLORE_EXPECTATIONS_H_

#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace peisim::explore {

struct PlainRunCheck {
  int exit_code = 0;               // as `peisim run` gives it: 0, 1 or 4
  std::vector<std::string> lines;  // each failed expectation, "FILE: boots[0].expect...: want ..., got ..."
};

// Boots `scenario` as it stands and checks its expectations; `label` names the file in
// the lines.
PlainRunCheck CheckPlainRun(const Scenario &scenario, const std::string &label, sim::ModuleImage *image);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_EXPECTATIONS_H_
