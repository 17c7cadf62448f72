// One element of a scenario's boots: what the boot does (its sequence, absent PPIs, HOBs,
// fault rules, the changes to the machine before it) and what it must do (`expect`).
#ifndef TOOLS_PEISIM_SCENARIO_BOOTENTRY_H_
#define TOOLS_PEISIM_SCENARIO_BOOTENTRY_H_

#include <cstddef>
#include <optional>

#include "sim/boot/BootPlan.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/scenario/FileReader.h"

namespace peisim {

// Reads the boot at `boot` into `plan` and its `expect`, if any, into `expect`; an
// InputError names the path of a mistake.
void ReadBootEntry(const At &boot, sim::BootPlan &plan, std::optional<Expectation> &expect);

// The boot of index `index` as the JSON paths of messages name it: "boots[index]".
At BootAt(const Json &boot, size_t index);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_BOOTENTRY_H_
