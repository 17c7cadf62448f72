// Shared pieces of the boot-state tests: picking calls out of a trace and the boot that
// runs the memory-discovered handler.
#ifndef TESTS_MODULE_BOOTSTATE_BOOT_STATE_TEST_SUPPORT_H_
#define TESTS_MODULE_BOOTSTATE_BOOT_STATE_TEST_SUPPORT_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "sim/boot/BootPlan.h"
#include "sim/boot/FaultRules.h"
#include "tests/support/SimFixture.h"

namespace bootstate_test {

using test::CallsStartingWith;
using test::CaseName;

// The calls after the first one equal to `marker`; none when it is missing.
inline std::vector<std::string> CallsAfter(const std::vector<std::string> &calls, std::string_view marker) {
  auto found = std::find(calls.begin(), calls.end(), marker);
  if (found == calls.end()) return {};
  return {found + 1, calls.end()};
}

inline constexpr std::string_view kMemoryDiscoveredNotify = "notify EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI";

// Early hand-off registers the memory-discovered handler, which then runs; nothing
// finalises the boot.
inline std::vector<sim::SequenceItem> HandoffThenMemory() {
  using Kind = sim::SequenceItem::Kind;
  return {{Kind::kDispatch}, {Kind::kEarlyHandoff}, {Kind::kMemoryDiscovered}};
}

// The same, with a platform module setting the boot mode between the two.
inline std::vector<sim::SequenceItem> HandoffThenBootModeThenMemory(EFI_BOOT_MODE mode) {
  using Kind = sim::SequenceItem::Kind;
  return {{Kind::kDispatch}, {Kind::kEarlyHandoff}, {Kind::kSetBootMode, mode}, {Kind::kMemoryDiscovered}};
}

// A fault rule for the `nth` call of `call` at CMOS offset `offset`.
inline std::vector<sim::FaultRule> Failing(sim::EventKind call, uint32_t offset,
                                           EFI_STATUS status = EFI_DEVICE_ERROR, unsigned nth = 1) {
  return {{.call = call, .offset = offset, .nth = nth, .status = status}};
}

}  // namespace bootstate_test

#endif  // TESTS_MODULE_BOOTSTATE_BOOT_STATE_TEST_SUPPORT_H_
