// explore --emit-suite DIR: a regression suite made from an exploration. One scenario per
// class (its first run), then, greedily in point order, the points that run basic blocks
// the suite does not yet reach, until it reaches every block the whole exploration ran.
// Every boot's `expect` is blessed from the run, so that `peisim test DIR` checks it.
#ifndef TOOLS_PEISIM_EXPLORE_REGRESSIONSUITE_H_
#define TOOLS_PEISIM_EXPLORE_REGRESSIONSUITE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "tools/peisim/explore/Emit.h"
#include "tools/peisim/explore/Explore.h"
#include "tools/peisim/scenario/Vary.h"

namespace peisim::explore {

struct SuiteMember {
  std::string file;      // as written
  uint64_t point = 0;
  std::string fail;      // the failed call of a class's first run, or ""
  size_t class_number = 0;  // from 1; 0 for a point added for its blocks
  uint32_t new_blocks = 0;  // blocks it added to those of the members before it
};

struct EmittedSuite {
  std::vector<SuiteMember> members;
  uint32_t blocks = 0;           // that the suite runs
  uint32_t explored_blocks = 0;  // that the exploration ran
};

// Writes the suite through `emitter`. The module's code must have been marked for coverage
// (CoverageRun) before the exploration ran, so that the blocks it ran are known; the marks
// are set again for the suite's runs. `workers` as for explore.
EmittedSuite EmitSuite(const ScenarioEmitter &emitter, const std::string &name, const Exploration &exploration,
                       const ExploreResult &result, sim::ModuleImage *image, unsigned workers);

// What the suite kept: a line a member, then the blocks it reaches.
std::string SuiteReport(const std::string &dir, const EmittedSuite &suite);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_REGRESSIONSUITE_H_
