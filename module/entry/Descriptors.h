// The module's PPI and notify descriptor lists. They are constant data: the PEI
// Foundation keeps pointers to them for the rest of the PEI phase, so they are never
// built on the stack and never changed. Every PPI the module installs is a marker with
// a NULL interface.
#ifndef MODULE_ENTRY_DESCRIPTORS_H_
#define MODULE_ENTRY_DESCRIPTORS_H_

#include "pi/PiPeiServices.h"

extern const EFI_PEI_PPI_DESCRIPTOR ModuleMarkerPpiList[1];
extern const EFI_PEI_NOTIFY_DESCRIPTOR EntryNotifyList[2];
extern const EFI_PEI_NOTIFY_DESCRIPTOR MemoryDiscoveredNotifyList[1];
extern const EFI_PEI_PPI_DESCRIPTOR RequestOneMarkerPpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR RequestOMarkerPpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR GatedRecoveryMarkerPpiList[1];
extern const EFI_PEI_PPI_DESCRIPTOR RecoveryModePpiList[1];

#endif  // MODULE_ENTRY_DESCRIPTORS_H_
