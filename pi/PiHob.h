// HOB list structures of the UEFI PI specification.
#ifndef PI_PI_HOB_H_
#define PI_PI_HOB_H_

#include "PiBase.h"
#include "PiBootMode.h"
#include "PiGuid.h"

// Stays 64 bits wide although pointers here are 32, so a value above 4 GB does not survive a cast
// to a pointer.
typedef UINT64 EFI_PHYSICAL_ADDRESS;

#define EFI_HOB_TYPE_HANDOFF 0x0001u
#define EFI_HOB_TYPE_MEMORY_ALLOCATION 0x0002u
#define EFI_HOB_TYPE_RESOURCE_DESCRIPTOR 0x0003u
#define EFI_HOB_TYPE_GUID_EXTENSION 0x0004u
#define EFI_HOB_TYPE_FV 0x0005u
#define EFI_HOB_TYPE_CPU 0x0006u
#define EFI_HOB_TYPE_MEMORY_POOL 0x0007u
#define EFI_HOB_TYPE_UNUSED 0xFFFEu
// Ends every walk; other types, unused ones included, are stepped over by their length.
#define EFI_HOB_TYPE_END_OF_HOB_LIST 0xFFFFu

#define EFI_HOB_HANDOFF_TABLE_VERSION 0x0009u

typedef struct {
  UINT16 HobType;
  // Counts the whole HOB, this header included, so adding it to the HOB's address gives the next
  // one. A value of 0 would keep a walk on the same HOB.
  UINT16 HobLength;
  UINT32 Reserved;
} EFI_HOB_GENERIC_HEADER;

// The Phase Handoff Information Table, first HOB of every list.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  UINT32 Version;
  EFI_BOOT_MODE BootMode;
  // The 8-byte header and two 4-byte fields put this at offset 16, already 8-aligned, so no
  // padding is needed.
  EFI_PHYSICAL_ADDRESS EfiMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryTop;
  EFI_PHYSICAL_ADDRESS EfiFreeMemoryBottom;
  EFI_PHYSICAL_ADDRESS EfiEndOfHobList;
} EFI_HOB_HANDOFF_INFO_TABLE;

// A GUID-extension HOB: the header, the Name, then the data up to HobLength.
typedef struct {
  EFI_HOB_GENERIC_HEADER Header;
  // The data has no member because its size varies; it starts 8 + 16 = 24 bytes into the HOB.
  EFI_GUID Name;
} EFI_HOB_GUID_TYPE;

static_assert(sizeof(EFI_HOB_GENERIC_HEADER) == 8, "EFI_HOB_GENERIC_HEADER");
static_assert(__builtin_offsetof(EFI_HOB_GENERIC_HEADER, HobLength) == 2, "HobLength");
static_assert(sizeof(EFI_HOB_HANDOFF_INFO_TABLE) == 56, "PHIT");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode) == 12, "PHIT BootMode");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiMemoryTop) == 16, "PHIT MemoryTop");
static_assert(__builtin_offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList) == 48, "PHIT End");
static_assert(sizeof(EFI_HOB_GUID_TYPE) == 24, "EFI_HOB_GUID_TYPE");
static_assert(__builtin_offsetof(EFI_HOB_GUID_TYPE, Name) == 8, "GUID HOB Name");

#endif  // PI_PI_HOB_H_
