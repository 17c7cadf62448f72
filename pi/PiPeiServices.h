// The PEI services table, PPI and notify descriptors, and the notify entry point, as
// the UEFI PI specification defines them for IA32.
#ifndef PI_PI_PEI_SERVICES_H_
#define PI_PI_PEI_SERVICES_H_

#include "PiBase.h"
#include "PiBootMode.h"
#include "PiGuid.h"
#include "PiStatus.h"

// Declared ahead of its definition because the service prototypes below take pointers to the
// table, while the table itself holds members of those prototype types.
typedef struct _EFI_PEI_SERVICES EFI_PEI_SERVICES;
// Needed early for the same kind of cycle: the notify entry point takes a pointer to the
// descriptor that stores it.
typedef struct _EFI_PEI_NOTIFY_DESCRIPTOR EFI_PEI_NOTIFY_DESCRIPTOR;
typedef VOID *EFI_PEI_FILE_HANDLE;

// Descriptor flags.
#define EFI_PEI_PPI_DESCRIPTOR_PIC 0x00000001u
// Foundation::Install refuses a whole list if one entry lacks this bit.
#define EFI_PEI_PPI_DESCRIPTOR_PPI 0x00000010u
// The form of notification the Foundation delivers: the callback runs inside the InstallPpi or
// NotifyPpi call that produced the match.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK 0x00000020u
// Passes the NotifyPpi type check, but Foundation::Register then raises a fault for it.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH 0x00000040u
// Mask of the callback and dispatch bits, 0x20 | 0x40. A notify descriptor needs at least one of
// them.
#define EFI_PEI_PPI_DESCRIPTOR_NOTIFY_TYPES 0x00000060u
// Marks the last real entry, not an extra empty one after it. A PPI list of one entry therefore
// has Flags 0x80000010.
#define EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST 0x80000000u

// The Foundation keeps the address of an installed descriptor, not a copy, so the descriptor and
// the GUID it points to must stay readable after InstallPpi returns.
typedef struct {
  UINTN Flags;
  EFI_GUID *Guid;
  VOID *Ppi;
} EFI_PEI_PPI_DESCRIPTOR;

// Ppi is the interface pointer from the matching PPI descriptor. The Foundation records the
// returned status in the trace and does not act on it.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_NOTIFY_ENTRY_POINT)(
    IN EFI_PEI_SERVICES **PeiServices, IN EFI_PEI_NOTIFY_DESCRIPTOR *NotifyDescriptor,
    IN VOID *Ppi);

struct _EFI_PEI_NOTIFY_DESCRIPTOR {
  UINTN Flags;
  EFI_GUID *Guid;
  EFI_PEIM_NOTIFY_ENTRY_POINT Notify;
};

// The PEIM entry point that the PEI Foundation calls at dispatch.
typedef EFI_STATUS(EFIAPI *EFI_PEIM_ENTRY_POINT2)(IN EFI_PEI_FILE_HANDLE FileHandle,
                                                  IN CONST EFI_PEI_SERVICES **PeiServices);

typedef EFI_STATUS(EFIAPI *EFI_PEI_INSTALL_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                IN CONST EFI_PEI_PPI_DESCRIPTOR *PpiList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_REINSTALL_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  IN CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                  IN CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi);
// Instance counts from 0 among the installed PPIs with the same GUID. PpiDescriptor may be NULL; a
// NULL Ppi is refused.
typedef EFI_STATUS(EFIAPI *EFI_PEI_LOCATE_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN CONST EFI_GUID *Guid, IN UINTN Instance,
                                               IN OUT EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor OPTIONAL,
                                               IN OUT VOID **Ppi);
typedef EFI_STATUS(EFIAPI *EFI_PEI_NOTIFY_PPI)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_BOOT_MODE)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  OUT EFI_BOOT_MODE *BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_SET_BOOT_MODE)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                  IN EFI_BOOT_MODE BootMode);
typedef EFI_STATUS(EFIAPI *EFI_PEI_GET_HOB_LIST)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                                 OUT VOID **HobList);
// Length includes the generic HOB header, so 8 is the smallest that Create accepts.
typedef EFI_STATUS(EFIAPI *EFI_PEI_CREATE_HOB)(IN CONST EFI_PEI_SERVICES **PeiServices,
                                               IN UINT16 Type, IN UINT16 Length,
                                               IN OUT VOID **Hob);

// The slots that follow CreateHob are present in the PI order, but this environment
// never calls them and does not declare their PI signatures.
typedef EFI_STATUS(EFIAPI *EFI_PEI_SERVICE_NOT_USED)(IN CONST EFI_PEI_SERVICES **PeiServices);

// Stored little-endian, the low byte 0x50 ('P') comes first, so the text reads forwards in memory.
#define PEI_SERVICES_SIGNATURE 0x5652455320494550ull  // "PEI SERV"
#define PEI_SPECIFICATION_MAJOR_REVISION 1u
#define PEI_SPECIFICATION_MINOR_REVISION 70u
// Major revision in the upper 16 bits, minor in the lower: 1 and 70 give 0x00010046.
#define PEI_SERVICES_REVISION \
  ((PEI_SPECIFICATION_MAJOR_REVISION << 16) | PEI_SPECIFICATION_MINOR_REVISION)

typedef struct {
  UINT64 Signature;
  UINT32 Revision;
  // Covers the whole services table, not just this header: BuildTable stores 0x88.
  UINT32 HeaderSize;
  UINT32 CRC32;
  UINT32 Reserved;
} EFI_TABLE_HEADER;

// Modules reach a service by its offset, so the order is part of the binary interface, and unused
// slots must keep their places. The size is 24 header bytes plus 28 pointers of 4 bytes: 136, or
// 0x88.
struct _EFI_PEI_SERVICES {
  EFI_TABLE_HEADER Hdr;
  EFI_PEI_INSTALL_PPI InstallPpi;
  EFI_PEI_REINSTALL_PPI ReInstallPpi;
  EFI_PEI_LOCATE_PPI LocatePpi;
  EFI_PEI_NOTIFY_PPI NotifyPpi;
  EFI_PEI_GET_BOOT_MODE GetBootMode;
  EFI_PEI_SET_BOOT_MODE SetBootMode;
  EFI_PEI_GET_HOB_LIST GetHobList;
  EFI_PEI_CREATE_HOB CreateHob;
  EFI_PEI_SERVICE_NOT_USED FfsFindNextVolume;
  EFI_PEI_SERVICE_NOT_USED FfsFindNextFile;
  EFI_PEI_SERVICE_NOT_USED FfsFindSectionData;
  EFI_PEI_SERVICE_NOT_USED InstallPeiMemory;
  EFI_PEI_SERVICE_NOT_USED AllocatePages;
  EFI_PEI_SERVICE_NOT_USED AllocatePool;
  EFI_PEI_SERVICE_NOT_USED CopyMem;
  EFI_PEI_SERVICE_NOT_USED SetMem;
  EFI_PEI_SERVICE_NOT_USED ReportStatusCode;
  EFI_PEI_SERVICE_NOT_USED ResetSystem;
  // This and PciCfg are data pointers to interfaces, not functions, so they cannot carry a stub
  // that reports a call.
  VOID *CpuIo;
  VOID *PciCfg;
  EFI_PEI_SERVICE_NOT_USED FfsFindFileByName;
  EFI_PEI_SERVICE_NOT_USED FfsGetFileInfo;
  EFI_PEI_SERVICE_NOT_USED FfsGetVolumeInfo;
  EFI_PEI_SERVICE_NOT_USED RegisterForShadow;
  EFI_PEI_SERVICE_NOT_USED FindSectionData3;
  EFI_PEI_SERVICE_NOT_USED FfsGetFileInfo2;
  EFI_PEI_SERVICE_NOT_USED ResetSystem2;
  EFI_PEI_SERVICE_NOT_USED FreePages;
};

// These checks hold for 4-byte pointers, so a build for another pointer size stops here instead of
// producing a table that modules misread.
static_assert(sizeof(EFI_TABLE_HEADER) == 24, "EFI_TABLE_HEADER");
static_assert(sizeof(EFI_PEI_PPI_DESCRIPTOR) == 12, "EFI_PEI_PPI_DESCRIPTOR");
static_assert(sizeof(EFI_PEI_NOTIFY_DESCRIPTOR) == 12, "EFI_PEI_NOTIFY_DESCRIPTOR");
static_assert(__builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Guid) == 4, "descriptor Guid");
static_assert(__builtin_offsetof(EFI_PEI_PPI_DESCRIPTOR, Ppi) == 8, "descriptor Ppi");
static_assert(__builtin_offsetof(EFI_PEI_NOTIFY_DESCRIPTOR, Notify) == 8, "descriptor Notify");
// The first slot follows the 24-byte header directly. Slot n is at 0x18 + 4 * n, so CreateHob,
// slot 7, is at 0x34.
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi) == 0x18, "InstallPpi");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, ReInstallPpi) == 0x1C, "ReInstallPpi");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi) == 0x20, "LocatePpi");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, NotifyPpi) == 0x24, "NotifyPpi");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, GetBootMode) == 0x28, "GetBootMode");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, SetBootMode) == 0x2C, "SetBootMode");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, GetHobList) == 0x30, "GetHobList");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob) == 0x34, "CreateHob");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, ResetSystem) == 0x5C, "ResetSystem");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, CpuIo) == 0x60, "CpuIo");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, PciCfg) == 0x64, "PciCfg");
static_assert(__builtin_offsetof(EFI_PEI_SERVICES, FreePages) == 0x84, "FreePages");
static_assert(sizeof(EFI_PEI_SERVICES) == 0x88, "EFI_PEI_SERVICES");

#endif  // PI_PI_PEI_SERVICES_H_
