#include "module/bootstate/BootCode.h"

#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/CmosAccessPpi.h"

namespace {

// Index 1 is the first entry. The most significant byte is the sleep state being
// resumed from, the least significant byte the point of the boot that records it; an
// entry of 0 records nothing.
constexpr UINT32 kBootCodes[] = {
    0x03000001, 0x03000010, 0x03000020, 0x030000F0, 0x04000001, 0x04000010,
    0x04000020, 0x04000030, 0x00000000, 0x030000F1, 0x030000FF, 0x030000F2};

constexpr UINT32 kBootCodeCount = sizeof(kBootCodes) / sizeof(kBootCodes[0]);
static_assert(kBootCodeCount == 12, "twelve boot codes");

/**
  Lays a code out most significant byte first, the order CMOS_BOOT_CODE keeps it in.

  @param Code   The boot-progress code.
  @param Bytes  Receives the four bytes.
**/
VOID StoreMostSignificantFirst(UINT32 Code, UINT8 (&Bytes)[CMOS_BOOT_CODE_SIZE]) {
  Bytes[0] = (UINT8)(Code >> 24);
  Bytes[1] = (UINT8)(Code >> 16);
  Bytes[2] = (UINT8)(Code >> 8);
  Bytes[3] = (UINT8)Code;
}

}  // namespace

CONST UINT32 *LookupBootCode(UINT32 Index) {
  if (Index == 0 || Index > kBootCodeCount) {
    return nullptr;
  }
  return &kBootCodes[Index - 1];
}

EFI_STATUS RecordBootCode(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Index) {
  CONST UINT32 *Code = LookupBootCode(Index);
  if (Code == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (*Code == 0) {
    return EFI_SUCCESS;
  }

  // Callers only learn that CMOS could not be reached, not why.
  CMOS_ACCESS_PPI *Cmos;
  if (EFI_ERROR(LocatePpiThrough(PeiServices, &gCmosAccessPpiGuid, (VOID **)&Cmos))) {
    return EFI_NOT_READY;
  }

  UINT8 Bytes[CMOS_BOOT_CODE_SIZE];
  StoreMostSignificantFirst(*Code, Bytes);
  return Cmos->Write(PeiServices, Cmos, Bytes, sizeof(Bytes), CMOS_BOOT_CODE);
}
