/*
 * Serves the power action call: the slot finds the running boot's device and checks the self
 * pointer, and Act leaves it to the boot's plan whether the call returns.
 */
#include "sim/platform/PowerAction.h"
#include "sim/execution/HostState.h"

#include "sim/boot/Boot.h"
#include "sim/platform/Platform.h"

namespace sim {
namespace {

EFI_STATUS EFIAPI SIM_CALLBACK PowerActionSlot(POWER_ACTION_PPI *self, UINT32 value) {
  return FromModule([&](Boot &boot) {
    PowerAction &power = boot.platform().power_action();
    boot.CheckInterface(self, power.interface(), "power action", "POWER_ACTION_PPI");
    return power.Act(value);
  });
}

}  // namespace

PowerAction::PowerAction(Boot &boot) : boot_(boot), ppi_{ModuleEntry<PowerActionSlot>()} {}

EFI_STATUS PowerAction::Act(UINT32 value) {
  boot_.trace().Record(EventKind::kPowerAction, {.numbers = {value}});
  // The event is recorded before this, as a reset does not come back here.
  if (boot_.plan().power_action == PowerActionBehaviour::kResets) boot_.boundary().Reset();
  return EFI_SUCCESS;
}

}  // namespace sim
