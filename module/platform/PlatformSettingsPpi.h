// PLATFORM_SETTINGS_PPI: a settings structure that another platform module publishes.
// Its producer owns the layout; the module only needs the UINT32 settings field at byte
// offset 0x428, changed in place through the located interface.
#ifndef MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_
#define MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_

#include "pi/PiBase.h"

constexpr UINTN PLATFORM_SETTINGS_FIELD_OFFSET = 0x428;
constexpr UINT32 PLATFORM_SETTINGS_OVERRIDE_BIT = 0x00000002u;  // bit 1, cleared under the strap

typedef struct {
  UINT8 Reserved[PLATFORM_SETTINGS_FIELD_OFFSET];  // the producer's, never touched
  UINT32 Settings;
} PLATFORM_SETTINGS_PPI;

static_assert(__builtin_offsetof(PLATFORM_SETTINGS_PPI, Settings) == 0x428,
              "the settings field is at byte offset 0x428");
static_assert(sizeof(PLATFORM_SETTINGS_PPI) == 0x42C, "the settings field is a UINT32");

#endif  // MODULE_PLATFORM_PLATFORM_SETTINGS_PPI_H_
