/*
 * Walks the HOB list by adding each HobLength to the current address, and builds named GUID HOBs
 * on top of CreateHob. A lookup runs from the list start through the type search to the GUID
 * comparison. Publishing reserves a HOB first and then copies the data in, so a refused or failed
 * reservation copies nothing. Failures of the services come back as null pointers, without their
 * status.
 */
#include "module/lib/HobLib.h"

#include "module/entry/PeiServicesLib.h"
#include "module/lib/MemoryLib.h"

namespace {

constexpr UINTN kGuidHobHeaderSize = sizeof(EFI_HOB_GUID_TYPE);
// ReserveGuidHob subtracts the header from this limit, giving 65535 - 24 = 65511 data bytes at
// most. Adding the header to DataLength instead could wrap in 32 bits: 0xFFFFFFF0 + 24 becomes 8
// and would pass.
constexpr UINTN kLargestHobLength = 0xFFFF;

CONST EFI_HOB_GENERIC_HEADER *Header(CONST VOID *Hob) {
  return (CONST EFI_HOB_GENERIC_HEADER *)Hob;
}

CONST VOID *NextHob(CONST VOID *Hob) { return (CONST UINT8 *)Hob + Header(Hob)->HobLength; }

}  // namespace

VOID *HobListStart(VOID) {
  VOID *HobList = nullptr;
  if (EFI_ERROR(GetHobList(&HobList))) {
    return nullptr;
  }
  return HobList;
}

VOID *NextHobOfType(UINT16 Type, CONST VOID *Start) {
  for (CONST VOID *Hob = Start;; Hob = NextHob(Hob)) {
    if (Header(Hob)->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return nullptr;
    }
    if (Header(Hob)->HobType == Type) {
      return (VOID *)Hob;
    }
  }
}

VOID *NextGuidHob(CONST EFI_GUID *Guid, CONST VOID *Start) {
  for (CONST VOID *Hob = Start;; Hob = NextHob(Hob)) {
    // The search may return the HOB it starts from, so the loop's step past a mismatch is what
    // keeps it from finding the same HOB forever.
    Hob = NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Hob);
    if (Hob == nullptr) {
      return nullptr;
    }
    if (GuidsMatch(Guid, &((CONST EFI_HOB_GUID_TYPE *)Hob)->Name)) {
      return (VOID *)Hob;
    }
  }
}

VOID *FindGuidHob(CONST EFI_GUID *Guid) {
  VOID *Start = HobListStart();
  if (Start == nullptr) {
    return nullptr;
  }
  return NextGuidHob(Guid, Start);
}

VOID *CreateHobOrNull(UINT16 Type, UINT16 Length) {
  VOID *Hob = nullptr;
  if (EFI_ERROR(CreateHob(Type, Length, &Hob))) {
    return nullptr;
  }
  return Hob;
}

VOID *ReserveGuidHob(CONST EFI_GUID *Guid, UINTN DataLength) {
  // A request that cannot be expressed in the 16-bit HobLength is refused rather than
  // truncated, which would hand back a data area shorter than the caller was promised.
  if (DataLength > kLargestHobLength - kGuidHobHeaderSize) {
    return nullptr;
  }
  UINT16 Length = (UINT16)(DataLength + kGuidHobHeaderSize);
  EFI_HOB_GUID_TYPE *Hob = (EFI_HOB_GUID_TYPE *)CreateHobOrNull(EFI_HOB_TYPE_GUID_EXTENSION, Length);
  if (Hob == nullptr) {
    return nullptr;
  }
  CopyGuidValue(&Hob->Name, Guid);
  return (UINT8 *)Hob + kGuidHobHeaderSize;
}

VOID *PublishGuidHob(CONST EFI_GUID *Guid, CONST VOID *Data, UINTN DataLength) {
  VOID *DataArea = ReserveGuidHob(Guid, DataLength);
  if (DataArea == nullptr) {
    return nullptr;
  }
  // CopyBytes returns its destination, the data area. With DataLength 0 the result is still
  // non-null but points just past the header.
  return CopyBytes(DataArea, Data, DataLength);
}
