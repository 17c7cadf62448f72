// The text report of a run: for every boot, the boot mode, the request and the attempt
// count before and after, one line for each handler that ran, and how the boot ended.
// It is built from the trace and the machine each boot found, 80 columns wide.
#ifndef TOOLS_PEISIM_OUTPUT_REPORT_H_
#define TOOLS_PEISIM_OUTPUT_REPORT_H_

#include <map>
#include <string>

#include "tools/peisim/run/BootRecord.h"

namespace peisim {

// The report in pieces, written as the run goes: the title, each boot as it ends, and the
// summary after the last. `colour` adds terminal colours to the headings and to how each
// boot ended.
class ReportWriter {
 public:
  ReportWriter(std::string name, std::string description, bool colour);

  // The run starts from the machine a --state file held, not from the scenario's.
  void set_state_file(std::string path) { state_file_ = std::move(path); }

  std::string Title() const;
  std::string Boot(const BootRecord &boot);
  std::string Summary() const;

 private:
  std::string name_;
  std::string description_;
  std::string state_file_;
  bool colour_;
  size_t boots_ = 0;
  std::map<sim::BootHow, size_t> endings_;  // boots by how they ended
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_REPORT_H_
