// The finalisation handler, which closes a recovery or flash-update boot.
#ifndef MODULE_FINALIZE_FINALIZE_H_
#define MODULE_FINALIZE_FINALIZE_H_

#include "pi/PiPeiServices.h"

/**
  Runs when another module installs the finalisation trigger PPI: closes the boot with
  FinalizeRecoveryBoot, then lets ReportRecoveryIndication choose an indicator pattern.

  @param PeiServices       The PEI services table pointer.
  @param NotifyDescriptor  Not used.
  @param Ppi               Not used.

  @return EFI_SUCCESS, whatever happened.
**/
EFI_STATUS EFIAPI OnFinalize(EFI_PEI_SERVICES **PeiServices,
                             EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

/**
  Closes a boot made for boot request 1, 2 or 0x72, or in BOOT_ON_FLASH_UPDATE: sets the
  controller keys "SPDO" and "SIP " as the descriptor override strap, the LPC device ID
  and the key "SIPB" say, lowers the attempt count, copies the primary request and the
  key "HBKP" into CMOS, sets "AUPO" to 1 and calls the power action. Any other boot is
  left alone. Nothing is reported; each failure ends or skips the steps it stops.

  @param PeiServices  The services table pointer, passed to every PPI call.
**/
VOID FinalizeRecoveryBoot(CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_FINALIZE_FINALIZE_H_
