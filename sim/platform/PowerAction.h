// POWER_ACTION_PPI: records the value it is called with, then either returns
// EFI_SUCCESS or resets the machine, which ends the boot there.
#ifndef SIM_PLATFORM_POWERACTION_H_
#define SIM_PLATFORM_POWERACTION_H_

#include "module/platform/PowerActionPpi.h"

namespace sim {

class Boot;

class PowerAction {
 public:
  explicit PowerAction(Boot &boot);
  POWER_ACTION_PPI *interface() { return &ppi_; }
  EFI_STATUS Act(UINT32 value);

 private:
  Boot &boot_;
  POWER_ACTION_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_POWERACTION_H_
