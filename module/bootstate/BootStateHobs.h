// GUID HOBs that describe the boot state for later phases: the boot flag, and the
// descriptor-override HOB when the PCH's flash-descriptor override strap is asserted.
#ifndef MODULE_BOOTSTATE_BOOT_STATE_HOBS_H_
#define MODULE_BOOTSTATE_BOOT_STATE_HOBS_H_

#include "pi/PiPeiServices.h"

/**
  Publishes the boot-state HOBs and, under the strap, clears the override bit of the
  platform settings. Best-effort: nothing is reported.

  @param PeiServices  The services table pointer.
  @param BootMode     The boot mode read at memory discovery, before any change.
**/
VOID PublishBootStateHobs(CONST EFI_PEI_SERVICES **PeiServices, EFI_BOOT_MODE BootMode);

#endif  // MODULE_BOOTSTATE_BOOT_STATE_HOBS_H_
