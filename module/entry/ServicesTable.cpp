// The only code of the module that reaches MMX state. movd to an MMX register clears its
// high 32 bits, which is exactly the zero extension the storage format asks for.
#include "module/entry/ServicesTable.h"

VOID SetServicesTable(CONST EFI_PEI_SERVICES **PeiServices) {
  UINT32 Value = (UINT32)(UINTN)PeiServices;
  __asm__ volatile("movd %0, %%mm7" : : "r"(Value) : "memory");
}

CONST EFI_PEI_SERVICES **GetServicesTable(VOID) {
  UINT32 Value;
  // volatile: every call reads the register afresh; no copy is kept anywhere else.
  __asm__ volatile("movd %%mm7, %0" : "=r"(Value) : : "memory");
  return (CONST EFI_PEI_SERVICES **)(UINTN)Value;
}
