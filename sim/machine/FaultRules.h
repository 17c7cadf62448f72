// Calls that fail on a boot. A rule names a call (a trace event name) and may narrow it
// by offset, key, variable name or GUID, and pick the nth matching call. An error status
// makes the call do nothing and return it; a warning makes the call run and return the
// warning, unless the call fails by itself.
#ifndef SIM_MACHINE_FAULTRULES_H_
#define SIM_MACHINE_FAULTRULES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pi/PiGuid.h"
#include "pi/PiStatus.h"

namespace sim {

struct FaultRule {
  std::string call;
  std::optional<uint32_t> offset;
  std::optional<std::string> key;
  std::optional<std::string> name;
  std::optional<EFI_GUID> guid;
  std::optional<unsigned> nth;  // from 1
  EFI_STATUS status = EFI_DEVICE_ERROR;
};

// What a rule can match a call on, as views of the call's own arguments.
struct CallFacts {
  std::string_view call;
  std::optional<uint32_t> offset;
  std::optional<std::string_view> key;
  std::optional<std::string_view> name;
  std::span<const EFI_GUID> guids;
};

class FaultRules {
 public:
  FaultRules() = default;
  explicit FaultRules(std::vector<FaultRule> rules);

  // The status injected into this call, if any rule fires. Every rule that matches
  // counts the call; the first rule in the list that fires decides.
  std::optional<EFI_STATUS> Decide(const CallFacts &call);

 private:
  std::vector<FaultRule> rules_;
  std::vector<unsigned> matches_;
};

// Runs a call under an injected status: an error skips `perform`; a warning replaces a
// successful result.
template <typename Perform>
EFI_STATUS ApplyInjected(std::optional<EFI_STATUS> injected, Perform perform) {
  if (injected && EFI_ERROR(*injected)) return *injected;
  const EFI_STATUS own = perform();
  if (injected && !EFI_ERROR(own)) return *injected;
  return own;
}

}  // namespace sim

#endif  // SIM_MACHINE_FAULTRULES_H_
