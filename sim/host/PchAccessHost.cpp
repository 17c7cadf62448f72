// The host build's PCH access functions: the module calls them directly, and they reach
// the PCH model of the boot in progress. The firmware image does real MMIO and port
// accesses instead, which peisim traps and hands to the same model.
#include "module/platform/PchAccess.h"
#include "sim/boot/Boot.h"
#include "sim/platform/Pch.h"
#include "sim/platform/Platform.h"

using sim::Boot;
using sim::FromModule;

extern "C" {

SIM_CALLBACK UINT8 PchMmioRead8(UINTN Address) {
  return FromModule([&](Boot &boot) { return static_cast<UINT8>(boot.platform().pch().MmioRead(Address, 8)); });
}

SIM_CALLBACK UINT16 PchMmioRead16(UINTN Address) {
  return FromModule([&](Boot &boot) { return static_cast<UINT16>(boot.platform().pch().MmioRead(Address, 16)); });
}

SIM_CALLBACK UINT32 PchMmioRead32(UINTN Address) {
  return FromModule([&](Boot &boot) { return boot.platform().pch().MmioRead(Address, 32); });
}

SIM_CALLBACK VOID PchMmioWrite8(UINTN Address, UINT8 Value) {
  FromModule([&](Boot &boot) { boot.platform().pch().MmioWrite(Address, 8, Value); });
}

SIM_CALLBACK VOID PchIoWrite32(UINT16 Port, UINT32 Value) {
  FromModule([&](Boot &boot) { boot.platform().pch().IoWrite(Port, 32, Value); });
}
}
