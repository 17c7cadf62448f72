// PLATFORM_SETTINGS_PPI: a settings structure that another platform module publishes.
// The module only needs the UINT32 at byte offset 0x428 of it.
#ifndef MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_
#define MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_

#include "pi/PiBase.h"

constexpr UINTN PLATFORM_SETTINGS_FIELD_OFFSET = 0x428;
constexpr UINT32 PLATFORM_SETTINGS_OVERRIDE_BIT = 0x00000002u;  // bit 1, cleared under the strap

#endif  // MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_
