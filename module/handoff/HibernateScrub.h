// Removes the hibernation signature "ZOVA" from CMOS_SIGNATURE and from the variable
// "ZuHibernateRTCVariables".
#ifndef MODULE_HANDOFF_HIBERNATE_SCRUB_H_
#define MODULE_HANDOFF_HIBERNATE_SCRUB_H_

#include "pi/PiPeiServices.h"

/**
  Overwrites a CMOS signature with "DEAD" and deletes a hibernation variable whose data
  begin with the signature. The two halves are independent; nothing is reported.

  @param PeiServices  The services table pointer, passed to every PPI call.
**/
VOID ScrubHibernateSignature(CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_HANDOFF_HIBERNATE_SCRUB_H_
