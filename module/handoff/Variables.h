// The UEFI variables of the early hand-off: their names, attributes and the one fixed
// value. Names are UTF-16 and end with a 0 unit, as VARIABLE_ACCESS_PPI takes them.
#ifndef MODULE_HANDOFF_VARIABLES_H_
#define MODULE_HANDOFF_VARIABLES_H_

#include "module/platform/VariableAccessPpi.h"

// Under gPlatformVariableGuid: the boot mode as read at early hand-off, 4 bytes.
constexpr CHAR16 HARDWARE_BOOT_MODE_NAME[] = u"HardwareBootMode";
constexpr UINT32 HARDWARE_BOOT_MODE_ATTRIBUTES =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

// Under gPlatformVariableGuid: written when bit 0 of CMOS_UI_FLAGS asks for it.
constexpr CHAR16 BOOT_UI_PREFIX_NAME[] = u"BootUIPrefix";
constexpr UINT32 BOOT_UI_PREFIX_ATTRIBUTES = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr CHAR16 BOOT_UI_PREFIX_MODERN[] = u"Modern";

// Under gHibernateVariableGuid: deleted when its data begin with the hibernation
// signature.
constexpr CHAR16 HIBERNATE_VARIABLE_NAME[] = u"ZuHibernateRTCVariables";
constexpr UINT32 HIBERNATE_VARIABLE_ATTRIBUTES =
    EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
constexpr UINTN HIBERNATE_VARIABLE_BUFFER_SIZE = 44;  // larger data are never examined

#endif  // MODULE_HANDOFF_VARIABLES_H_
