// Boot-progress codes: a constant table of twelve 32-bit codes, indexed 1 to 12, one of
// which is recorded in CMOS_BOOT_CODE at two points of an S3 or S4 resume.
#ifndef MODULE_BOOTSTATE_BOOT_CODE_H_
#define MODULE_BOOTSTATE_BOOT_CODE_H_

#include "pi/PiPeiServices.h"

constexpr UINT32 BOOT_CODE_S3_EARLY_HANDOFF = 1;
constexpr UINT32 BOOT_CODE_S3_MEMORY_DISCOVERED = 2;
constexpr UINT32 BOOT_CODE_S4_EARLY_HANDOFF = 5;
constexpr UINT32 BOOT_CODE_S4_MEMORY_DISCOVERED = 6;

// The platform's own boot mode for a resume from S4; it records the same codes as
// BOOT_ON_S4_RESUME.
constexpr EFI_BOOT_MODE BOOT_ON_PLATFORM_S4_RESUME = 0x81;

/**
  @param Index  Index into the table of codes.

  @return The table entry for Index, or NULL when Index is 0 or greater than 12.
**/
CONST UINT32 *LookupBootCode(UINT32 Index);

/**
  Stores a boot-progress code, most significant byte first, in CMOS_BOOT_CODE.

  @param PeiServices  The services table pointer the caller was given; used for
                      LocatePpi and the CMOS write.
  @param Index        Index into the table of codes, 1 to 12.

  @retval EFI_SUCCESS            The entry is 0: nothing was done.
  @retval EFI_INVALID_PARAMETER  Index is outside 1..12.
  @retval EFI_NOT_READY          No CMOS_ACCESS_PPI could be located.
  @return Otherwise the status of the CMOS write, unchanged.
**/
EFI_STATUS RecordBootCode(CONST EFI_PEI_SERVICES **PeiServices, UINT32 Index);

#endif  // MODULE_BOOTSTATE_BOOT_CODE_H_
