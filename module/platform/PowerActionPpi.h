// POWER_ACTION_PPI: hands control to the platform's power action at the end of a
// recovery or flash-update boot. Produced by another module; only slot 0 is used, and
// it takes no services pointer. Whether it returns is the producer's affair.
#ifndef MODULE_PLATFORM_POWER_ACTION_PPI_H_
#define MODULE_PLATFORM_POWER_ACTION_PPI_H_

#include "pi/PiPeiServices.h"

typedef struct _POWER_ACTION_PPI POWER_ACTION_PPI;

/**
  @param This    The located interface.
  @param Action  The module passes POWER_ACTION_AFTER_RECOVERY.

  @return Ignored by the module.
**/
typedef EFI_STATUS(EFIAPI *POWER_ACTION_FUNCTION)(POWER_ACTION_PPI *This, UINT32 Action);

struct _POWER_ACTION_PPI {
  POWER_ACTION_FUNCTION PowerAction;  // slot 0
};

constexpr UINT32 POWER_ACTION_AFTER_RECOVERY = 2;

#endif  // MODULE_PLATFORM_POWER_ACTION_PPI_H_
