// The choice of the indicator pattern that reports a recovery boot at finalisation.
#ifndef MODULE_FINALIZE_RECOVERY_INDICATION_H_
#define MODULE_FINALIZE_RECOVERY_INDICATION_H_

#include "pi/PiPeiServices.h"

/**
  Reads the attempt count and the boot mode and lets SelectRecoveryIndication decide.
  Silent: a missing PPI or failed read shows nothing.

  @param PeiServices  The services table pointer.
**/
VOID ReportRecoveryIndication(CONST EFI_PEI_SERVICES **PeiServices);

/**
  Pattern 0 when the request-one marker is installed; otherwise pattern 1 for a recovery
  boot whose attempt count is 1; otherwise nothing.

  @param PeiServices   The services table pointer.
  @param BootMode      The boot mode.
  @param AttemptCount  CMOS_ATTEMPT_COUNT as finalisation left it.
**/
VOID SelectRecoveryIndication(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode,
                              UINT8 AttemptCount);

#endif  // MODULE_FINALIZE_RECOVERY_INDICATION_H_
