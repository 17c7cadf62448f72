// The system controller's key store, produced as CONTROLLER_KEY_PPI. A key that is not
// there fails to read with EFI_NOT_FOUND and leaves the buffer untouched; a read of a
// key that is there fills the whole buffer (its bytes, cut or padded with 0); a write
// stores exactly the bytes written. The keys live in the persistent machine state.
#ifndef SIM_PLATFORM_CONTROLLERKEYS_H_
#define SIM_PLATFORM_CONTROLLERKEYS_H_

#include <string>

#include "module/platform/ControllerKeyPpi.h"
#include "sim/execution/ModuleMemory.h"
#include "sim/state/KeyName.h"
#include "sim/trace/Events.h"

namespace sim {

class Boot;

class ControllerKeys {
 public:
  explicit ControllerKeys(Boot &boot);
  CONTROLLER_KEY_PPI *interface() { return &ppi_; }

  EFI_STATUS ReadKey(UINT32 key, UINT32 size, VOID *buffer);
  EFI_STATUS WriteKey(UINT32 key, UINT32 size, VOID *buffer);

  // The largest value peisim accepts for one key.
  static constexpr UINT32 kLargestKey = 4096;

 private:
  // The buffer the module hands over, which peisim writes (a read) or reads (a write).
  void CheckBuffer(EventKind call, UINT32 size, VOID *buffer, ModuleMemory::Access access);
  EFI_STATUS StoreKey(UINT32 key, UINT32 size, VOID *buffer);

  Boot &boot_;
  CONTROLLER_KEY_PPI ppi_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_CONTROLLERKEYS_H_
