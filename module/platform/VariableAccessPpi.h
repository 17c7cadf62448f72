// VARIABLE_ACCESS_PPI: UEFI variables during PEI. Produced by another module of the
// firmware and located anew, instance 0, by every procedure that needs it. Unlike the
// other platform PPIs, neither operation takes the interface pointer.
#ifndef MODULE_PLATFORM_VARIABLE_ACCESS_PPI_H_
#define MODULE_PLATFORM_VARIABLE_ACCESS_PPI_H_

#include "pi/PiPeiServices.h"

#define EFI_VARIABLE_NON_VOLATILE 0x00000001u
#define EFI_VARIABLE_BOOTSERVICE_ACCESS 0x00000002u
#define EFI_VARIABLE_RUNTIME_ACCESS 0x00000004u

/**
  Writes a variable; DataSize 0 with Data NULL deletes it.

  @param PeiServices   The services table pointer the calling handler was given.
  @param VariableName  UTF-16, ending with a 0 unit.
  @param VendorGuid    The variable's vendor GUID.
  @param Attributes    EFI_VARIABLE_* bits.
  @param DataSize      Bytes of Data.
  @param Data          The value.

  @return A status with the top bit set on failure.
**/
typedef EFI_STATUS(EFIAPI *VARIABLE_ACCESS_SET)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST CHAR16 *VariableName,
                                                CONST EFI_GUID *VendorGuid, UINT32 Attributes,
                                                UINTN DataSize, CONST VOID *Data);

/**
  Reads a variable.

  @param PeiServices   The services table pointer the calling handler was given.
  @param VariableName  UTF-16, ending with a 0 unit.
  @param VendorGuid    The variable's vendor GUID.
  @param Attributes    Receives the attributes; may be NULL.
  @param DataSize      The buffer's size on the way in, the data's size after success.
  @param Data          The caller's buffer.

  @return EFI_SUCCESS; an error when the data cannot be delivered into the buffer.
**/
typedef EFI_STATUS(EFIAPI *VARIABLE_ACCESS_GET)(CONST EFI_PEI_SERVICES **PeiServices,
                                                CONST CHAR16 *VariableName,
                                                CONST EFI_GUID *VendorGuid, UINT32 *Attributes,
                                                UINTN *DataSize, VOID *Data);

typedef struct {
  VARIABLE_ACCESS_SET SetVariable;  // slot 0
  VARIABLE_ACCESS_GET GetVariable;  // slot 1
} VARIABLE_ACCESS_PPI;

static_assert(__builtin_offsetof(VARIABLE_ACCESS_PPI, GetVariable) == 4, "GetVariable is slot 1");

#endif  // MODULE_PLATFORM_VARIABLE_ACCESS_PPI_H_
