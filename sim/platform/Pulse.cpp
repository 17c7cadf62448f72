/*
 * Serves the pulse call by moving the virtual clock on and tracing the three arguments; it returns
 * EFI_SUCCESS whatever they are.
 */
#include "sim/platform/Pulse.h"
#include "sim/execution/HostState.h"

#include "sim/boot/Boot.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI SIM_CALLBACK PulseSlot(CONST EFI_PEI_SERVICES **services, UINT32 mode,
                                         UINT32 duration_ms, UINT32 reserved) {
  return FromModule(services, EventKind::kPulse, [&](Boot &boot) {
    return boot.platform().pulse().Run(mode, duration_ms, reserved);
  });
}

}  // namespace

Pulse::Pulse(Boot &boot) : boot_(boot), ppi_{ModuleEntry<PulseSlot>()} {}

EFI_STATUS Pulse::Run(UINT32 mode, UINT32 duration_ms, UINT32 reserved) {
  // The clock counts microseconds. Widening comes before the multiplication: 5,000,000 ms make
  // 5,000,000,000 us, more than 32 bits hold.
  boot_.clock().Advance(static_cast<uint64_t>(duration_ms) * 1000);
  boot_.trace().Record(EventKind::kPulse, {.numbers = {mode, duration_ms, reserved}});
  return EFI_SUCCESS;
}

}  // namespace sim
