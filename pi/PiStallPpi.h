// EFI_PEI_STALL_PPI of the UEFI PI specification.
#ifndef PI_PI_STALL_PPI_H_
#define PI_PI_STALL_PPI_H_

#include "PiPeiServices.h"

// Declared first because the function type takes a pointer to the structure that contains it.
typedef struct _EFI_PEI_STALL_PPI EFI_PEI_STALL_PPI;

typedef EFI_STATUS(EFIAPI *EFI_PEI_STALL)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                          IN CONST EFI_PEI_STALL_PPI *This, IN UINTN Microseconds);

struct _EFI_PEI_STALL_PPI {
  UINTN Resolution;
  EFI_PEI_STALL Stall;
};

// Two 4-byte members, so a module finds the function pointer at offset 4.
static_assert(sizeof(EFI_PEI_STALL_PPI) == 8, "EFI_PEI_STALL_PPI");
static_assert(__builtin_offsetof(EFI_PEI_STALL_PPI, Stall) == 4, "Stall slot");

#endif  // PI_PI_STALL_PPI_H_
