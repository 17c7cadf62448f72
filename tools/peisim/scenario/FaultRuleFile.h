// A boot's fault rules (`fail`): which call to fail, narrowed by what it carries, and how.
#ifndef TOOLS_PEISIM_SCENARIO_FAULTRULEFILE_H_
#define TOOLS_PEISIM_SCENARIO_FAULTRULEFILE_H_

#include <string>
#include <vector>

#include "sim/boot/FaultRules.h"

namespace peisim {

class At;

// One rule of a boot's `fail`; an InputError names the path of a mistake, such as a
// narrowing field the rule's call never carries (the rule could not fire).
sim::FaultRule ReadFailRule(const At &at);

// The trace event names a fail rule may name.
const std::vector<std::string> &FailableCalls();

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_FAULTRULEFILE_H_
