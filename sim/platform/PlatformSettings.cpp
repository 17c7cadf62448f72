#include "sim/platform/PlatformSettings.h"

#include <cstring>

namespace sim {

static_assert(sizeof(PLATFORM_SETTINGS_PPI) <= PlatformSettings::kSize);

PlatformSettings::PlatformSettings(uint32_t field) {
  std::memcpy(bytes_.data() + PLATFORM_SETTINGS_FIELD_OFFSET, &field, sizeof field);
}

uint32_t PlatformSettings::field() const {
  uint32_t value;
  std::memcpy(&value, bytes_.data() + PLATFORM_SETTINGS_FIELD_OFFSET, sizeof value);
  return value;
}

}  // namespace sim
