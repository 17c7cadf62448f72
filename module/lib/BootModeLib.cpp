#include "module/lib/BootModeLib.h"

#include "module/entry/PeiServicesLib.h"

EFI_BOOT_MODE CurrentBootMode(VOID) {
  // Preset rather than tested: a failed read leaves the value as it was.
  EFI_BOOT_MODE BootMode = BOOT_WITH_FULL_CONFIGURATION;
  GetBootMode(&BootMode);
  return BootMode;
}
