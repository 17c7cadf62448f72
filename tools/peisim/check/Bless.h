// The expectations that describe what a run did (`peisim bless`), from the run's record.
#ifndef TOOLS_PEISIM_CHECK_BLESS_H_
#define TOOLS_PEISIM_CHECK_BLESS_H_

#include "sim/trace/Trace.h"
#include "tools/peisim/run/Run.h"

namespace peisim {

// The `expect` of a boot that holds for what it did: how it ended, its boot mode and
// length, the CMOS bytes it wrote, the keys, variables and module HOBs after it, the PPIs it
// installed, its power action and patterns. `keep` is the boot's `expect` in the file, whose
// calls and not_calls stay.
sim::Json Observed(const BootRecord &boot, const sim::Json &keep);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_BLESS_H_
