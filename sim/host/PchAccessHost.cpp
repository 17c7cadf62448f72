// The host build's PCH access functions: the module calls them directly, and they reach
// the PCH model of the boot in progress. The firmware image does real MMIO and port
// accesses instead, which peisim traps and hands to the same model.
#include "module/platform/PchAccess.h"
#include "sim/boot/Boot.h"
#include "sim/platform/Pch.h"
#include "sim/platform/Platform.h"

using sim::Boot;
using sim::FromModule;

namespace {

SIM_CALLBACK UINT8 MmioRead8(UINTN Address) {
  return FromModule([&](Boot &boot) { return static_cast<UINT8>(boot.platform().pch().MmioRead(Address, 8)); });
}

SIM_CALLBACK UINT16 MmioRead16(UINTN Address) {
  return FromModule([&](Boot &boot) { return static_cast<UINT16>(boot.platform().pch().MmioRead(Address, 16)); });
}

SIM_CALLBACK UINT32 MmioRead32(UINTN Address) {
  return FromModule([&](Boot &boot) { return boot.platform().pch().MmioRead(Address, 32); });
}

SIM_CALLBACK VOID MmioWrite8(UINTN Address, UINT8 Value) {
  FromModule([&](Boot &boot) { boot.platform().pch().MmioWrite(Address, 8, Value); });
}

SIM_CALLBACK VOID IoWrite32(UINT16 Port, UINT32 Value) {
  FromModule([&](Boot &boot) { boot.platform().pch().IoWrite(Port, 32, Value); });
}

}  // namespace

// What the module links to: the entry stubs of the functions above, as for every other
// call from module code into peisim.
extern "C" {

SIM_ENTRY_STUB UINT8 PchMmioRead8(UINTN) { SIM_ASM_ENTER_FROM_MODULE(&MmioRead8); }
SIM_ENTRY_STUB UINT16 PchMmioRead16(UINTN) { SIM_ASM_ENTER_FROM_MODULE(&MmioRead16); }
SIM_ENTRY_STUB UINT32 PchMmioRead32(UINTN) { SIM_ASM_ENTER_FROM_MODULE(&MmioRead32); }
SIM_ENTRY_STUB VOID PchMmioWrite8(UINTN, UINT8) { SIM_ASM_ENTER_FROM_MODULE(&MmioWrite8); }
SIM_ENTRY_STUB VOID PchIoWrite32(UINT16, UINT32) { SIM_ASM_ENTER_FROM_MODULE(&IoWrite32); }
}
