// The module's entry point.
#ifndef MODULE_ENTRY_MODULE_ENTRY_H_
#define MODULE_ENTRY_MODULE_ENTRY_H_

#include "pi/PiPeiServices.h"

/**
  The PEIM entry point that the PEI Foundation calls at dispatch: stores the services
  pointer and then runs BootStatePeimEntry.

  @param FileHandle   The module's file handle; not used.
  @param PeiServices  The pointer to the pointer to the PEI services table.

  @return The status of BootStatePeimEntry.
**/
extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_PEI_FILE_HANDLE FileHandle,
                                               CONST EFI_PEI_SERVICES **PeiServices);

/**
  Installs the module's marker PPI and registers the early hand-off and finalisation
  notifications in one NotifyPpi call. Uses neither argument: the services are reached
  through the stored pointer.

  @param FileHandle   Not used.
  @param PeiServices  Not used.

  @return The status of NotifyPpi. A failed marker install does not stop the
          registration and is not reported.
**/
EFI_STATUS BootStatePeimEntry(EFI_PEI_FILE_HANDLE FileHandle, CONST EFI_PEI_SERVICES **PeiServices);

#endif  // MODULE_ENTRY_MODULE_ENTRY_H_
