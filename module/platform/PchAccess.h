// The module's only way to the PCH hardware: memory-mapped register reads of 8, 16
// and 32 bits, one 8-bit register write, and one 32-bit I/O port write. The firmware
// image implements them with MMIO and out instructions; a host build takes them from
// the machine it runs on.
#ifndef MODULE_PLATFORM_PCH_ACCESS_H_
#define MODULE_PLATFORM_PCH_ACCESS_H_

#include "pi/PiBase.h"

extern "C" {

/** @param Address  Physical address of the register. @return Its value. **/
UINT8 PchMmioRead8(UINTN Address);
UINT16 PchMmioRead16(UINTN Address);
UINT32 PchMmioRead32(UINTN Address);

/**
  @param Address  Physical address of the register.
  @param Value    The byte written.
**/
VOID PchMmioWrite8(UINTN Address, UINT8 Value);

/**
  @param Port   The I/O port.
  @param Value  The 32-bit value written, the whole register at once.
**/
VOID PchIoWrite32(UINT16 Port, UINT32 Value);
}

#endif  // MODULE_PLATFORM_PCH_ACCESS_H_
