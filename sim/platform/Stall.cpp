/*
 * Serves the stall call on the virtual clock: the slot checks the self pointer against this boot's
 * interface, then Wait advances the clock and traces the request.
 */
#include "sim/platform/Stall.h"
#include "sim/execution/HostState.h"

#include "sim/boot/Boot.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

constexpr UINTN kResolutionUs = 1;

EFI_STATUS EFIAPI SIM_CALLBACK StallSlot(CONST EFI_PEI_SERVICES **services,
                                         CONST EFI_PEI_STALL_PPI *self, UINTN microseconds) {
  return FromModule(services, EventKind::kStall, [&](Boot &boot) {
    Stall &stall = boot.platform().stall();
    boot.CheckInterface(self, stall.interface(), EventKind::kStall, "EFI_PEI_STALL_PPI");
    return stall.Wait(microseconds);
  });
}

}  // namespace

// The interface states a resolution of 1 microsecond, so Wait can pass the count on as it is, with
// no rounding.
Stall::Stall(Boot &boot) : boot_(boot), ppi_{kResolutionUs, ModuleEntry<StallSlot>()} {}

EFI_STATUS Stall::Wait(UINTN microseconds) {
  boot_.clock().Advance(microseconds);
  boot_.trace().Record(EventKind::kStall, {.numbers = {microseconds}});
  return EFI_SUCCESS;
}

}  // namespace sim
