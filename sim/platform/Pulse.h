// PULSE_PPI: times an indicator step on the platform's side. A call takes as long as
// the duration it is handed, in milliseconds, on the virtual clock.
#ifndef SIM_PLATFORM_PULSE_H_
#define SIM_PLATFORM_PULSE_H_

#include "module/platform/PulsePpi.h"

namespace sim {

class Boot;

class Pulse {
 public:
  explicit Pulse(Boot &boot);
  PULSE_PPI *interface() { return &ppi_; }
  EFI_STATUS Run(UINT32 mode, UINT32 duration_ms, UINT32 reserved);

 private:
  Boot &boot_;
  PULSE_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_PULSE_H_
