// The boot-mode decision at memory discovery: a pending boot request becomes a boot
// mode and a set of installed marker PPIs.
#ifndef MODULE_BOOTSTATE_BOOT_MODE_DECISION_H_
#define MODULE_BOOTSTATE_BOOT_MODE_DECISION_H_

#include "pi/PiPeiServices.h"

/**
  Runs when permanent memory has been installed: records the resume code, publishes the
  boot-state HOBs, applies the boot request and sets the boot mode.

  @param PeiServices       The PEI services table pointer.
  @param NotifyDescriptor  Not used.
  @param Ppi               Not used.

  @return The status of SetBootMode.
**/
EFI_STATUS EFIAPI OnMemoryDiscovered(EFI_PEI_SERVICES **PeiServices,
                                     EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor, VOID *Ppi);

/**
  Turns a boot request into a boot mode and installs the PPIs that go with it.

  @param PeiServices  The services table pointer.
  @param Request      The boot request.
  @param BootMode     The caller's boot mode, read and changed in place.
**/
VOID ApplyBootRequest(CONST EFI_PEI_SERVICES **PeiServices, UINT8 Request,
                      EFI_BOOT_MODE *BootMode);

/**
  Tests the debug gate: the controller key "zDBG" reading 2.

  @param PeiServices  The services table pointer, passed to ReadKey.

  @retval EFI_SUCCESS      The gate is open.
  @retval EFI_UNSUPPORTED  The gate is closed.
  @return The LocatePpi error when CONTROLLER_KEY_PPI is missing.
**/
EFI_STATUS CheckDebugGate(CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_BOOTSTATE_BOOT_MODE_DECISION_H_
