// Reads of PCH state that several handlers share, built on the access functions of
// PchAccess.h. RCBA is read afresh for every root-complex access.
#ifndef MODULE_PLATFORM_PCH_H_
#define MODULE_PLATFORM_PCH_H_

#include "pi/PiBase.h"

/** @return The base of the root-complex block: RCBA with its enable bit cleared. **/
UINTN RootComplexBase(VOID);

/** @return TRUE when GEN_PMCON_3 says the RTC well lost power. **/
BOOLEAN RtcPowerLost(VOID);

/**
  Reads FDOPSS in the HSFS register of the root-complex block.

  @return TRUE when FDOPSS is 0: the flash-descriptor override strap is asserted.
**/
BOOLEAN OverrideStrapAsserted(VOID);

#endif  // MODULE_PLATFORM_PCH_H_
