// CMOS: the 256 bytes of battery-backed RTC RAM, produced as CMOS_ACCESS_PPI. The bytes
// live in the persistent machine state.
#ifndef SIM_PLATFORM_CMOS_H_
#define SIM_PLATFORM_CMOS_H_

#include "module/platform/CmosAccessPpi.h"
#include "sim/execution/ModuleMemory.h"
#include "sim/trace/Events.h"

namespace sim {

class Boot;

class Cmos {
 public:
  explicit Cmos(Boot &boot);
  CMOS_ACCESS_PPI *interface() { return &ppi_; }

  EFI_STATUS Read(VOID *buffer, UINT32 size, UINT32 offset);
  EFI_STATUS Write(VOID *buffer, UINT32 size, UINT32 offset);

 private:
  EFI_STATUS Store(VOID *buffer, UINT32 size, UINT32 offset);
  // The bytes asked for, and the buffer the module hands over, which peisim writes (a
  // read) or reads (a write).
  void CheckRange(EventKind call, VOID *buffer, UINT32 size, UINT32 offset, ModuleMemory::Access access);

  Boot &boot_;
  CMOS_ACCESS_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_CMOS_H_
