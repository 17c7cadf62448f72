// PLATFORM_SETTINGS_PPI: the settings structure another platform module publishes. Only
// the UINT32 at byte offset 0x428 means anything here; the rest reads 0.
#ifndef SIM_PLATFORM_PLATFORMSETTINGS_H_
#define SIM_PLATFORM_PLATFORMSETTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/platform/PlatformSettingsPpi.h"

namespace sim {

class PlatformSettings {
 public:
  static constexpr std::size_t kSize = 0x800;

  explicit PlatformSettings(uint32_t field);
  VOID *interface() { return bytes_.data(); }
  uint32_t field() const;

 private:
  alignas(8) std::array<uint8_t, kSize> bytes_{};
};

}  // namespace sim

#endif  // SIM_PLATFORM_PLATFORMSETTINGS_H_
