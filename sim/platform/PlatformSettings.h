// PLATFORM_SETTINGS_PPI: the settings structure another platform module publishes, which
// the module changes in place through the interface. Only the UINT32 at byte offset 0x428
// means anything here; the rest reads 0.
#ifndef SIM_PLATFORM_PLATFORMSETTINGS_H_
#define SIM_PLATFORM_PLATFORMSETTINGS_H_

#include <cstddef>
#include <cstdint>

#include "module/platform/PlatformSettingsPpi.h"

namespace sim {

class PlatformSettings {
 public:
  static constexpr std::size_t kSize = 0x800;

  // The settings of one boot: zero but for `field`. They live in memory the module's
  // process of its own shares (SharedMapping.h), one structure per thread, so that what
  // the module writes there is what peisim reads; a thread boots one machine at a time.
  explicit PlatformSettings(uint32_t field);
  VOID *interface() { return bytes_; }
  uint32_t field() const;

 private:
  uint8_t *bytes_;
};

}  // namespace sim

#endif  // SIM_PLATFORM_PLATFORMSETTINGS_H_
