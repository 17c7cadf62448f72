// How a boot ended: the one word the trace's boot_end, the machine's outcome, a stop of
// module code, the checks, the reports and the explorations all use.
#ifndef SIM_SUPPORT_BOOTHOW_H_
#define SIM_SUPPORT_BOOTHOW_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

enum class BootHow : uint8_t {
  kCompleted,  // the boot's sequence ran to its end
  kReset,      // the module reset the machine
  kFault,      // the module faulted
  kInternal,   // peisim stopped the boot with an error of its own; no boot_end is recorded
  kPowerLost,  // the plan's power cut
};

constexpr BootHow kBootHows[] = {BootHow::kCompleted, BootHow::kReset, BootHow::kFault, BootHow::kInternal,
                                 BootHow::kPowerLost};

// The word boot_end writes: "completed", "reset", "fault", "internal", "power_lost".
constexpr const char *BootHowName(BootHow how) {
  switch (how) {
    case BootHow::kCompleted: return "completed";
    case BootHow::kReset: return "reset";
    case BootHow::kFault: return "fault";
    case BootHow::kInternal: return "internal";
    case BootHow::kPowerLost: return "power_lost";
  }
  return "?";
}

// The ending a word names, or nullopt.
constexpr std::optional<BootHow> BootHowNamed(std::string_view name) {
  for (BootHow how : kBootHows) {
    if (name == BootHowName(how)) return how;
  }
  return std::nullopt;
}

}  // namespace sim

#endif  // SIM_SUPPORT_BOOTHOW_H_
