#include "module/lib/MemoryLib.h"

namespace {

// A 64-bit value at any address; may_alias because GUID bytes are read through it.
typedef unsigned long long __attribute__((aligned(1), may_alias)) UNALIGNED_UINT64;

UNALIGNED_UINT64 *Half(VOID *Guid, UINTN Index) {
  return (UNALIGNED_UINT64 *)((UINT8 *)Guid + 8 * Index);
}

CONST UNALIGNED_UINT64 *Half(CONST VOID *Guid, UINTN Index) {
  return (CONST UNALIGNED_UINT64 *)((CONST UINT8 *)Guid + 8 * Index);
}

}  // namespace

VOID *CopyBytes(VOID *Destination, CONST VOID *Source, UINTN Length) {
  UINT8 *To = (UINT8 *)Destination;
  CONST UINT8 *From = (CONST UINT8 *)Source;
  if ((UINTN)From > (UINTN)To) {
    for (UINTN Index = 0; Index < Length; Index++) {
      To[Index] = From[Index];
    }
  } else if ((UINTN)From < (UINTN)To) {
    for (UINTN Index = Length; Index > 0; Index--) {
      To[Index - 1] = From[Index - 1];
    }
  }
  return Destination;
}

VOID SecureZeroBytes(VOID *Buffer, UINTN Length) {
  volatile UINT8 *Byte = (volatile UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Byte[Index] = 0;
  }
}

EFI_GUID *CopyGuidValue(EFI_GUID *Destination, CONST EFI_GUID *Source) {
  *Half(Destination, 0) = *Half(Source, 0);
  *Half(Destination, 1) = *Half(Source, 1);
  return Destination;
}

// Out of line: one copy is smaller in the image than one per GUID compared.
__attribute__((noinline)) BOOLEAN GuidsMatch(CONST EFI_GUID *First, CONST EFI_GUID *Second) {
  if (*Half(First, 0) != *Half(Second, 0)) {
    return FALSE;
  }
  return *Half(First, 1) == *Half(Second, 1) ? TRUE : FALSE;
}
