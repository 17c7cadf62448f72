// Storage of the PEI services table pointer in the processor's MM7 register.
//
// The module has no writable data, so the pointer that the PEI Foundation hands to the
// entry point is kept in MM7: the low 32 bits hold the pointer, the high 32 bits are 0.
// Nothing else in the module touches MM7 or any other MMX or x87 state.
#ifndef MODULE_ENTRY_SERVICES_TABLE_H_
#define MODULE_ENTRY_SERVICES_TABLE_H_

#include "pi/PiPeiServices.h"

/**
  Stores the services table pointer in MM7, zero-extended to 64 bits.

  @param PeiServices  The pointer to the pointer to the PEI services table.
**/
VOID SetServicesTable(CONST EFI_PEI_SERVICES **PeiServices);

/**
  Returns the services table pointer stored in MM7: its low 32 bits.

  @return The pointer that SetServicesTable stored.
**/
CONST EFI_PEI_SERVICES **GetServicesTable(VOID);

#endif  // MODULE_ENTRY_SERVICES_TABLE_H_
