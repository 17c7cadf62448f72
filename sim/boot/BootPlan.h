// What happens on one power-on of the machine.
#ifndef SIM_BOOT_BOOTPLAN_H_
#define SIM_BOOT_BOOTPLAN_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pi/PiBootMode.h"
#include "pi/PiGuid.h"
#include "sim/support/Bytes.h"
#include "sim/boot/FaultRules.h"
#include "sim/state/MachineState.h"

namespace sim {

// A PPI the platform produces; sim/platform/PlatformPpis.h lists them.
enum class PlatformPpi : uint8_t;

struct SequenceItem {
  enum class Kind { kDispatch, kEarlyHandoff, kMemoryDiscovered, kFinalize, kSetBootMode };
  Kind kind = Kind::kDispatch;
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;  // for kSetBootMode
};

struct InputHob {
  EFI_GUID guid{};
  Bytes data;
};

enum class PowerActionBehaviour { kReturns, kResets };

// Power lost at one persistent write of the boot (a CMOS write, a controller key write, a
// write or delete of a non-volatile variable): the boot ends there, and what had been
// written stays.
struct PowerCut {
  static constexpr uint32_t kWhole = UINT32_MAX;
  uint32_t write = 1;  // which persistent write, from 1, in the order of the boot's calls
  uint32_t bytes = 0;  // how many of its bytes are written first: 0 before it, kWhole after it
};

struct BootPlan {
  EFI_BOOT_MODE boot_mode = BOOT_WITH_FULL_CONFIGURATION;
  std::vector<SequenceItem> sequence = DefaultSequence();
  std::set<PlatformPpi> absent;
  std::vector<InputHob> hobs;
  uint32_t settings_field = 0xFFFFFFFF;
  PowerActionBehaviour power_action = PowerActionBehaviour::kReturns;
  std::vector<FaultRule> fail;
  MachinePatch set;
  std::optional<PowerCut> power_cut;

  static std::vector<SequenceItem> DefaultSequence();
};

}  // namespace sim

#endif  // SIM_BOOT_BOOTPLAN_H_
