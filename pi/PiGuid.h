// EFI_GUID in the standard layout.
#ifndef PI_PI_GUID_H_
#define PI_PI_GUID_H_

#include "PiBase.h"

typedef struct {
  UINT32 Data1;
  UINT16 Data2;
  UINT16 Data3;
  UINT8 Data4[8];
} EFI_GUID;

// The fields fill 4 + 2 + 2 + 8 bytes without padding, so comparing two 8-byte halves covers the
// whole GUID.
static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(alignof(EFI_GUID) == 4, "EFI_GUID is 4-aligned");
static_assert(__builtin_offsetof(EFI_GUID, Data4) == 8, "EFI_GUID.Data4");

#endif  // PI_PI_GUID_H_
