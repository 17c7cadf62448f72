/*
 * Calls PEI services through the double pointer that _ModuleEntryPoint stores, so SetServicesTable
 * must run before every wrapper here except LocatePpiThrough, which uses its argument.
 */
#include "module/entry/PeiServicesLib.h"

#include "module/entry/ServicesTable.h"

EFI_STATUS InstallPpi(CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  // Callback notifications already registered for these GUIDs run before this returns.
  return (*PeiServices)->InstallPpi(PeiServices, PpiList);
}

EFI_STATUS LocatePpi(CONST EFI_GUID *Guid, UINTN Instance, EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                     VOID **Ppi) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  return (*PeiServices)->LocatePpi(PeiServices, Guid, Instance, PpiDescriptor, Ppi);
}

__attribute__((noinline)) EFI_STATUS LocatePpiThrough(CONST EFI_PEI_SERVICES **PeiServices,
                                                      CONST EFI_GUID *Guid, VOID **Ppi) {
  return (*PeiServices)->LocatePpi(PeiServices, Guid, 0, nullptr, Ppi);
}

EFI_STATUS NotifyPpi(CONST EFI_PEI_NOTIFY_DESCRIPTOR *NotifyList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  // A callback whose PPI is already installed can run before this returns.
  return (*PeiServices)->NotifyPpi(PeiServices, NotifyList);
}

EFI_STATUS GetBootMode(EFI_BOOT_MODE *BootMode) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  return (*PeiServices)->GetBootMode(PeiServices, BootMode);
}

EFI_STATUS SetBootMode(EFI_BOOT_MODE BootMode) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  return (*PeiServices)->SetBootMode(PeiServices, BootMode);
}

EFI_STATUS GetHobList(VOID **HobList) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  // The list moves once permanent memory takes over, so a pointer obtained before that must be
  // fetched again.
  return (*PeiServices)->GetHobList(PeiServices, HobList);
}

EFI_STATUS CreateHob(UINT16 Type, UINT16 Length, VOID **Hob) {
  CONST EFI_PEI_SERVICES **PeiServices = GetServicesTable();
  // The Foundation rounds Length up to a multiple of 8: a GUID HOB with 1 data byte asks for 24 +
  // 1 = 25 and gets 32.
  return (*PeiServices)->CreateHob(PeiServices, Type, Length, Hob);
}
