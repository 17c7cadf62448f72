// Calls that fail on a boot. A rule names a call (a failable trace event, Events.h) and may
// narrow it by offset, key, variable name or GUID, and pick the nth matching call. An error status
// makes the call do nothing and return it; a warning makes the call run and return the
// warning, unless the call fails by itself. A rule with a fill byte also fills the outputs
// of the call it fails with that byte, so that a module that reads what a failed call
// never delivered shows it.
#ifndef SIM_BOOT_FAULTRULES_H_
#define SIM_BOOT_FAULTRULES_H_

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pi/PiGuid.h"
#include "pi/PiStatus.h"
#include "sim/trace/Events.h"

namespace sim {

struct FaultRule {
  EventKind call = EventKind::kCmosRead;
  std::optional<uint32_t> offset;
  std::optional<std::string> key;
  std::optional<std::string> name;
  std::optional<EFI_GUID> guid;
  std::optional<unsigned> nth;  // from 1
  EFI_STATUS status = EFI_DEVICE_ERROR;
  std::optional<uint8_t> fill;  // with an error status: the byte the call's outputs are filled with
};

// What the rule that fires puts into a call.
struct Injection {
  EFI_STATUS status;
  std::optional<uint8_t> fill;
};

// What a rule can match a call on, as views of the call's own arguments.
struct CallFacts {
  EventKind call;
  std::optional<uint32_t> offset;
  std::optional<std::string_view> key;
  std::optional<std::string_view> name;
  std::span<const EFI_GUID> guids;
};

class FaultRules {
 public:
  // The rules of the boot about to start, which must outlive it; every count starts at 0.
  void Reset(const std::vector<FaultRule> &rules);

  // What is injected into this call, if any rule fires. Every rule that matches counts
  // the call; the first rule in the list that fires decides.
  std::optional<Injection> Decide(const CallFacts &call) {
    return rules_->empty() ? std::nullopt : DecideByRules(call);  // most boots have no rules
  }

 private:
  std::optional<Injection> DecideByRules(const CallFacts &call);

  const std::vector<FaultRule> *rules_ = nullptr;
  std::vector<unsigned> matches_;  // kept from boot to boot: a boot allocates nothing for them
};

// Runs a call under an injected status: an error skips `perform`; a warning replaces a
// successful result.
template <typename Perform>
EFI_STATUS ApplyInjected(const std::optional<Injection> &injected, Perform perform) {
  if (injected && EFI_ERROR(injected->status)) return injected->status;
  const EFI_STATUS own = perform();
  if (injected && !EFI_ERROR(own)) return injected->status;
  return own;
}

// The byte a call's outputs are filled with: only an injected error has one.
inline std::optional<uint8_t> FillOf(const std::optional<Injection> &injected) {
  if (!injected || !EFI_ERROR(injected->status)) return std::nullopt;
  return injected->fill;
}

// A value of type T whose every byte is `fill`, for a scalar output of a failed call.
template <typename T>
T Filled(uint8_t fill) {
  T value;
  std::memset(&value, fill, sizeof value);
  return value;
}

}  // namespace sim

#endif  // SIM_BOOT_FAULTRULES_H_
