#include "sim/platform/Platform.h"

#include "module/entry/Guids.h"
#include "sim/boot/Boot.h"
#include "sim/pei/Foundation.h"

namespace sim {

const char *PlatformPpiName(PlatformPpi ppi) {
  switch (ppi) {
    case PlatformPpi::kControllerKey: return "CONTROLLER_KEY_PPI";
    case PlatformPpi::kCmosAccess: return "CMOS_ACCESS_PPI";
    case PlatformPpi::kVariableAccess: return "VARIABLE_ACCESS_PPI";
    case PlatformPpi::kStall: return "EFI_PEI_STALL_PPI";
    case PlatformPpi::kPulse: return "PULSE_PPI";
    case PlatformPpi::kPowerAction: return "POWER_ACTION_PPI";
    case PlatformPpi::kPlatformSettings: return "PLATFORM_SETTINGS_PPI";
  }
  return "?";
}

Platform::Platform(Boot &boot)
    : boot_(boot),
      cmos_(boot),
      keys_(boot),
      variables_(boot),
      stall_(boot),
      pulse_(boot),
      power_action_(boot),
      settings_(boot.plan().settings_field),
      pch_(boot) {}

const EFI_GUID &Platform::Guid(PlatformPpi ppi) {
  switch (ppi) {
    case PlatformPpi::kControllerKey: return gControllerKeyPpiGuid;
    case PlatformPpi::kCmosAccess: return gCmosAccessPpiGuid;
    case PlatformPpi::kVariableAccess: return gVariableAccessPpiGuid;
    case PlatformPpi::kStall: return gEfiPeiStallPpiGuid;
    case PlatformPpi::kPulse: return gPulsePpiGuid;
    case PlatformPpi::kPowerAction: return gPowerActionPpiGuid;
    case PlatformPpi::kPlatformSettings: return gPlatformSettingsPpiGuid;
  }
  return gControllerKeyPpiGuid;
}

namespace {

template <typename Ppi>
std::span<uint8_t> InterfaceBytes(Ppi *ppi) {
  return {reinterpret_cast<uint8_t *>(ppi), sizeof *ppi};
}

}  // namespace

std::span<uint8_t> Platform::Interface(PlatformPpi ppi) {
  switch (ppi) {
    case PlatformPpi::kControllerKey: return InterfaceBytes(keys_.interface());
    case PlatformPpi::kCmosAccess: return InterfaceBytes(cmos_.interface());
    case PlatformPpi::kVariableAccess: return InterfaceBytes(variables_.interface());
    case PlatformPpi::kStall: return InterfaceBytes(stall_.interface());
    case PlatformPpi::kPulse: return InterfaceBytes(pulse_.interface());
    case PlatformPpi::kPowerAction: return InterfaceBytes(power_action_.interface());
    case PlatformPpi::kPlatformSettings:
      return {static_cast<uint8_t *>(settings_.interface()), PlatformSettings::kSize};
  }
  return {};
}

void Platform::InstallPpis() {
  for (PlatformPpi ppi : kPlatformPpis) {
    if (boot_.plan().absent.count(ppi)) continue;
    const std::span<uint8_t> interface = Interface(ppi);
    boot_.memory().Add(interface.data(), interface.size(), ModuleMemory::Access::kRead, PlatformPpiName(ppi));
    EFI_PEI_PPI_DESCRIPTOR &descriptor = descriptors_[installed_++];
    descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                  const_cast<EFI_GUID *>(&Guid(ppi)), interface.data()};
    boot_.foundation().InstallFromPlatform(&descriptor);
  }
}

}  // namespace sim
