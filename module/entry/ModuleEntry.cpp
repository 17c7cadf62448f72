#include "module/entry/ModuleEntry.h"

#include "module/entry/Descriptors.h"
#include "module/entry/PeiServicesLib.h"
#include "module/entry/ServicesTable.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices) {
  SetServicesTable(PeiServices);
  return BootStatePeimEntry(FileHandle, PeiServices);
}

EFI_STATUS BootStatePeimEntry(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **) {
  // The marker's status is deliberately not examined: the notifications are what the
  // rest of the boot needs, so they are registered whatever the install did.
  InstallPpi(ModuleMarkerPpiList);
  return NotifyPpi(EntryNotifyList);
}
