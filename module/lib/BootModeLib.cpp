#include "module/lib/BootModeLib.h"

#include "module/entry/PeiServicesLib.h"

EFI_BOOT_MODE CurrentBootMode(VOID) {
  // A failed read counts as a full-configuration boot, whatever it left in BootMode: the
  // PI specification says nothing of the output of a failed call.
  EFI_BOOT_MODE BootMode;
  if (EFI_ERROR(GetBootMode(&BootMode))) {
    return BOOT_WITH_FULL_CONFIGURATION;
  }
  return BootMode;
}
