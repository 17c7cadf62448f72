// The text report of a run: for every boot, the boot mode, the request and the attempt
// count before and after, one line for each handler that ran, and how the boot ended.
// It is built from the trace and the machine each boot found, 80 columns wide.
#ifndef TOOLS_PEISIM_REPORT_H_
#define TOOLS_PEISIM_REPORT_H_

#include <string>

#include "tools/peisim/Run.h"

namespace peisim {

// `colour` adds terminal colours to the headings and to how each boot ended.
std::string Report(const RunRecord &run, bool colour);

}  // namespace peisim

#endif  // TOOLS_PEISIM_REPORT_H_
