/*
 * Keeps a boot's settings in shared memory that a thread maps once, on first use, and that each
 * new PlatformSettings on it clears and uses again.
 */
#include "sim/platform/PlatformSettings.h"

#include <cstring>

#include "sim/execution/SharedMapping.h"

namespace sim {
namespace {

static_assert(sizeof(PLATFORM_SETTINGS_PPI) <= PlatformSettings::kSize);

uint8_t *ThisThreadsSettings() {
  thread_local SharedMapping settings(PlatformSettings::kSize, "PLATFORM_SETTINGS_PPI");
  return static_cast<uint8_t *>(settings.get());
}

}  // namespace

PlatformSettings::PlatformSettings(uint32_t field) : bytes_(ThisThreadsSettings()) {
  // Clears what the thread's previous boot left; the field must be copied in after this.
  std::memset(bytes_, 0, kSize);
  std::memcpy(bytes_ + PLATFORM_SETTINGS_FIELD_OFFSET, &field, sizeof field);
}

uint32_t PlatformSettings::field() const {
  uint32_t value;
  std::memcpy(&value, bytes_ + PLATFORM_SETTINGS_FIELD_OFFSET, sizeof value);
  return value;
}

}  // namespace sim
