#include "module/bootstate/BootStateHobs.h"

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/lib/HobLib.h"
#include "module/platform/Pch.h"
#include "module/platform/PchRegisters.h"
#include "module/platform/PlatformSettingsPpi.h"

namespace {

// The data of the descriptor-override HOB.
constexpr UINT32 kDescriptorOverrideAsserted = 1;

/**
  @return TRUE when the first input flag HOB exists and its first data byte is nonzero;
          FALSE otherwise, a missing HOB and one without data included.
**/
BOOLEAN InputFlagSet(VOID) {
  CONST EFI_HOB_GUID_TYPE *Hob = (CONST EFI_HOB_GUID_TYPE *)FindGuidHob(&gInputFlagHobGuid);
  // A HOB with no data has no flag byte: what follows it belongs to the next HOB.
  if (Hob == nullptr || Hob->Header.HobLength <= sizeof(EFI_HOB_GUID_TYPE)) {
    return FALSE;
  }
  CONST UINT8 *Data = (CONST UINT8 *)(Hob + 1);
  return Data[0] != 0 ? TRUE : FALSE;
}

/**
  @param BootMode  The boot mode read at memory discovery.

  @return TRUE when the PCH's flash-descriptor override strap is asserted.
**/
BOOLEAN DescriptorOverrideAsserted(EFI_BOOT_MODE BootMode) {
  // An S3 resume leaves the root-complex block alone and counts the strap as not
  // asserted.
  if (BootMode == BOOT_ON_S3_RESUME) {
    return FALSE;
  }
  return OverrideStrapAsserted();
}

/**
  Clears the override bit of the platform settings, when PLATFORM_SETTINGS_PPI is
  installed; otherwise does nothing.
**/
VOID ClearSettingsOverrideBit(VOID) {
  PLATFORM_SETTINGS_PPI *Settings;
  if (EFI_ERROR(LocatePpi(&gPlatformSettingsPpiGuid, 0, nullptr, (VOID **)&Settings))) {
    return;
  }
  Settings->Settings &= ~PLATFORM_SETTINGS_OVERRIDE_BIT;
}

}  // namespace

VOID PublishBootStateHobs(CONST EFI_PEI_SERVICES **, EFI_BOOT_MODE BootMode) {
  BOOLEAN InputFlag = InputFlagSet();
  BOOLEAN OverrideAsserted = DescriptorOverrideAsserted(BootMode);

  // A HOB that cannot be created is simply missing; the boot goes on without it.
  if (OverrideAsserted) {
    PublishGuidHob(&gDescriptorOverrideHobGuid, &kDescriptorOverrideAsserted,
                   sizeof(kDescriptorOverrideAsserted));
  }

  // Under the override strap the input flag is not passed on.
  UINT8 BootFlag = (!OverrideAsserted && InputFlag) ? 1 : 0;
  PublishGuidHob(&gBootFlagHobGuid, &BootFlag, sizeof(BootFlag));

  if (OverrideAsserted) {
    ClearSettingsOverrideBit();
  }
}
