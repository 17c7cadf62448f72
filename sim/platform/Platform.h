// The platform around the module on one boot: every device peisim models, and the PPIs
// the platform's other modules produce (PlatformPpis.h).
#ifndef SIM_PLATFORM_PLATFORM_H_
#define SIM_PLATFORM_PLATFORM_H_

#include <array>
#include <cstddef>
#include <span>

#include "pi/PiPeiServices.h"
#include "sim/boot/BootPlan.h"
#include "sim/pei/Foundation.h"
#include "sim/platform/PlatformPpis.h"
#include "sim/platform/Cmos.h"
#include "sim/platform/ControllerKeys.h"
#include "sim/platform/Pch.h"
#include "sim/platform/PlatformSettings.h"
#include "sim/platform/PowerAction.h"
#include "sim/platform/Pulse.h"
#include "sim/platform/Stall.h"
#include "sim/platform/Variables.h"

namespace sim {

class Boot;

class Platform {
 public:
  explicit Platform(Boot &boot);

  // Installs the platform PPIs of this boot, except the `absent` ones (PlatformPpiBit), as other modules
  // would before the module is dispatched. Their memory is added to what the module may
  // hand over, unless it is held already: `installed_before` is the Foundation's PPIs as a
  // boot that installed the same ones kept them, with the memory it made, and they are
  // installed again as they were.
  void InstallPpis(uint32_t absent, const Foundation::Kept *installed_before);

  Cmos &cmos() { return cmos_; }
  ControllerKeys &keys() { return keys_; }
  Variables &variables() { return variables_; }
  Stall &stall() { return stall_; }
  Pulse &pulse() { return pulse_; }
  PowerAction &power_action() { return power_action_; }
  PlatformSettings &settings() { return settings_; }
  Pch &pch() { return pch_; }

 private:
  Boot &boot_;
  Cmos cmos_;
  ControllerKeys keys_;
  Variables variables_;
  Stall stall_;
  Pulse pulse_;
  PowerAction power_action_;
  PlatformSettings settings_;
  Pch pch_;
  std::array<EFI_PEI_PPI_DESCRIPTOR, kPlatformPpiCount> descriptors_;  // the Foundation keeps pointers to them
  size_t installed_ = 0;
};

}  // namespace sim

#endif  // SIM_PLATFORM_PLATFORM_H_
