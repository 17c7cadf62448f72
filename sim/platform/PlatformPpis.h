// The PPIs the platform's other modules produce, one line each in the order the platform
// installs them before the module runs: the name scenario files and reports give it, its
// GUID and its interface. Adding a device is a file of its own and a line here.
#ifndef SIM_PLATFORM_PLATFORMPPIS_H_
#define SIM_PLATFORM_PLATFORMPPIS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "pi/PiGuid.h"
#include "sim/boot/BootPlan.h"
#include "sim/execution/ModuleMemory.h"

namespace sim {

class Platform;

enum class PlatformPpi : uint8_t {
  kControllerKey,
  kCmosAccess,
  kVariableAccess,
  kStall,
  kPulse,
  kPowerAction,
  kPlatformSettings,
};

struct PlatformPpiInfo {
  PlatformPpi id;
  const char *name;      // "CONTROLLER_KEY_PPI"
  const EFI_GUID *guid;
  // The interface on one boot, all of it: the module may read it and hand it back, and
  // write it where `access` says so.
  std::span<uint8_t> (*interface)(Platform &platform);
  ModuleMemory::Access access;
};

constexpr size_t kPlatformPpiCount = 7;

// The PPI's bit in a set of them.
constexpr uint32_t PlatformPpiBit(PlatformPpi ppi) { return 1u << static_cast<unsigned>(ppi); }
extern const PlatformPpiInfo kPlatformPpis[kPlatformPpiCount];

// "CONTROLLER_KEY_PPI", ..., "PLATFORM_SETTINGS_PPI".
const char *PlatformPpiName(PlatformPpi ppi);

}  // namespace sim

#endif  // SIM_PLATFORM_PLATFORMPPIS_H_
