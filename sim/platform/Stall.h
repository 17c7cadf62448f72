// EFI_PEI_STALL_PPI on the virtual clock: a stall advances the clock by its microseconds.
#ifndef SIM_PLATFORM_STALL_H_
#define SIM_PLATFORM_STALL_H_

#include "pi/PiStallPpi.h"

namespace sim {

class Boot;

class Stall {
 public:
  explicit Stall(Boot &boot);
  EFI_PEI_STALL_PPI *interface() { return &ppi_; }
  EFI_STATUS Wait(UINTN microseconds);

 private:
  Boot &boot_;
  EFI_PEI_STALL_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_STALL_H_
