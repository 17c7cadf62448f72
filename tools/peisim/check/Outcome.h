// What a boot left, as the checks and the bless writer read it: its summary and the
// machine after it, in the words expectations use.
#ifndef TOOLS_PEISIM_CHECK_OUTCOME_H_
#define TOOLS_PEISIM_CHECK_OUTCOME_H_

#include <string>
#include <vector>

#include "sim/trace/GuidNames.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/run/BootSummary.h"

namespace peisim {

class Outcome {
 public:
  explicit Outcome(const BootRecord &boot) : boot_(boot) {}

  // Whether the boot recorded boot_end; the rest holds only then.
  bool ended() const { return boot_.summary.ended(); }
  const BootSummary &summary() const { return boot_.summary; }
  const sim::BootEndState &end() const { return *boot_.summary.end; }
  const sim::MachineState &after() const { return end().machine(); }

  // The module's patterns by number, "unknown" for a run it does not define.
  std::vector<std::string> Patterns() const {
    std::vector<std::string> patterns;
    for (const PatternRun &run : summary().patterns) {
      patterns.push_back(run.index ? std::to_string(*run.index) : "unknown");
    }
    return patterns;
  }

  // The GUIDs of the PPIs the module installed, and of the GUID HOBs the list holds.
  std::vector<EFI_GUID> Installed() const {
    const std::span<const EFI_GUID> installed = end().installed();
    return {installed.begin(), installed.end()};
  }
  std::vector<EFI_GUID> HobGuids() const {
    std::vector<EFI_GUID> guids;
    for (size_t i = 0; i < end().hob_count(); ++i) guids.push_back(end().hob(i).guid);
    return guids;
  }

 private:
  const BootRecord &boot_;
};

// GUIDs by name, as messages and blessed files write them.
inline std::vector<std::string> GuidNames(const std::vector<EFI_GUID> &guids) {
  std::vector<std::string> names;
  for (const EFI_GUID &guid : guids) names.push_back(sim::GuidName(guid));
  return names;
}

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_OUTCOME_H_
