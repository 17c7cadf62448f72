// The boot mode as the handlers use it: read afresh, whatever GetBootMode says.
#ifndef MODULE_LIB_BOOT_MODE_LIB_H_
#define MODULE_LIB_BOOT_MODE_LIB_H_

#include "pi/PiBootMode.h"

/**
  Reads the boot mode through the stored services pointer.

  @return The boot mode; BOOT_WITH_FULL_CONFIGURATION when GetBootMode fails, so that a
          failed read never counts as a resume, a flash update or a recovery boot.
**/
EFI_BOOT_MODE CurrentBootMode(VOID);

#endif  // MODULE_LIB_BOOT_MODE_LIB_H_
