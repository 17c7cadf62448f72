/*
 * Derives PCH state from register reads; the strap test needs two, RCBA to find the block and then
 * HSFS inside it.
 */
#include "module/platform/Pch.h"

#include "module/platform/PchAccess.h"
#include "module/platform/PchRegisters.h"

UINTN RootComplexBase(VOID) {
  return PchMmioRead32(LpcConfigAddress(RCBA)) & ~(UINTN)RCBA_ENABLE;
}

BOOLEAN RtcPowerLost(VOID) {
  return (PchMmioRead8(LpcConfigAddress(GEN_PMCON_3)) & RTC_PWR_STS) != 0 ? TRUE : FALSE;
}

BOOLEAN OverrideStrapAsserted(VOID) {
  return (PchMmioRead16(RootComplexBase() + HSFS) & FDOPSS) == 0 ? TRUE : FALSE;
}
