// The early hand-off handler.
#ifndef MODULE_HANDOFF_EARLY_HANDOFF_H_
#define MODULE_HANDOFF_EARLY_HANDOFF_H_

#include "pi/PiPeiServices.h"

/**
  Runs when another module installs the early hand-off trigger PPI.

  @param PeiServices       The PEI services table pointer.
  @param NotifyDescriptor  Not used.
  @param Ppi               Not used.

  @return The LocatePpi error when CMOS_ACCESS_PPI is missing; otherwise, on an S3
          resume, the status of the CMOS_UI_FLAGS read, and on every other boot the
          status of NotifyPpi for MemoryDiscoveredNotifyList.
**/
EFI_STATUS EFIAPI OnEarlyHandoff(EFI_PEI_SERVICES **PeiServices,
                                 EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

/**
  Tells whether a boot that is not an S3 resume asks for the hibernation scrub. Reads
  the boot mode afresh through the stored services pointer.

  @return TRUE when the boot mode is not BOOT_ON_S3_RESUME and GEN_PMCON_2 has its
          scrub-request bit set; FALSE otherwise.
**/
BOOLEAN NeedsSignatureScrub(VOID);

/**
  Reads the controller's fault key "BBAD" and, when it is nonzero, shows indicator
  pattern 4. A missing CONTROLLER_KEY_PPI or a failed read shows nothing.

  @param PeiServices  The services table pointer, passed to ReadKey and the indicator.
**/
VOID CheckBbadAndIndicate(CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_HANDOFF_EARLY_HANDOFF_H_
