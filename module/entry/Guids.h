// The module's table of GUIDs, stored in its read-only data in the standard EFI_GUID
// layout. The three PI GUIDs go by the PI names of their PPIs.
#ifndef MODULE_ENTRY_GUIDS_H_
#define MODULE_ENTRY_GUIDS_H_

#include "pi/PiGuid.h"

// PPIs the module installs.
extern const EFI_GUID gBootStateModulePpiGuid;
extern const EFI_GUID gRequestOneMarkerPpiGuid;
extern const EFI_GUID gRequestOMarkerPpiGuid;
extern const EFI_GUID gGatedRecoveryMarkerPpiGuid;
extern const EFI_GUID gEfiPeiBootInRecoveryModePpiGuid;  // EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI

// PPIs whose installation runs a handler of the module.
extern const EFI_GUID gEarlyHandoffTriggerPpiGuid;
extern const EFI_GUID gFinalizeTriggerPpiGuid;
extern const EFI_GUID gEfiPeiPermanentMemoryInstalledPpiGuid;  // EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI

// PPIs the module locates.
extern const EFI_GUID gControllerKeyPpiGuid;
extern const EFI_GUID gCmosAccessPpiGuid;
extern const EFI_GUID gVariableAccessPpiGuid;
extern const EFI_GUID gEfiPeiStallPpiGuid;  // EFI_PEI_STALL_PPI
extern const EFI_GUID gPulsePpiGuid;
extern const EFI_GUID gPowerActionPpiGuid;
extern const EFI_GUID gPlatformSettingsPpiGuid;

// Vendor GUIDs of UEFI variables.
extern const EFI_GUID gPlatformVariableGuid;
extern const EFI_GUID gHibernateVariableGuid;

// GUID-extension HOBs.
extern const EFI_GUID gInputFlagHobGuid;
extern const EFI_GUID gBootFlagHobGuid;
extern const EFI_GUID gDescriptorOverrideHobGuid;

#endif  // MODULE_ENTRY_GUIDS_H_
