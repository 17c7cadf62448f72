/*
 * Builds the devices of one boot and publishes their interfaces as PPIs, driven by one table. Each
 * device gets the Boot to work on, except the settings, which take only their starting field from
 * the boot's plan. InstallPpis walks the table, asks this boot's device for the bytes of its
 * interface, fills a descriptor and hands both on to the boot's memory and Foundation.
 */
#include "sim/platform/Platform.h"

#include "sim/boot/Boot.h"
#include "sim/oracle/ModuleFacts.h"
#include "sim/pei/Foundation.h"

namespace sim {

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

namespace {

template <typename Ppi>
std::span<uint8_t> InterfaceBytes(Ppi *ppi) {
  return {reinterpret_cast<uint8_t *>(ppi), sizeof *ppi};
}

}  // namespace

const PlatformPpiInfo kPlatformPpis[kPlatformPpiCount] = {
    {PlatformPpi::kControllerKey, "CONTROLLER_KEY_PPI", &oracle::kControllerKeyPpi,
     [](Platform &p) { return InterfaceBytes(p.keys().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kCmosAccess, "CMOS_ACCESS_PPI", &oracle::kCmosAccessPpi,
     [](Platform &p) { return InterfaceBytes(p.cmos().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kVariableAccess, "VARIABLE_ACCESS_PPI", &oracle::kVariableAccessPpi,
     [](Platform &p) { return InterfaceBytes(p.variables().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kStall, "EFI_PEI_STALL_PPI", &oracle::kStallPpi,
     [](Platform &p) { return InterfaceBytes(p.stall().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kPulse, "PULSE_PPI", &oracle::kPulsePpi,
     [](Platform &p) { return InterfaceBytes(p.pulse().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kPowerAction, "POWER_ACTION_PPI", &oracle::kPowerActionPpi,
     [](Platform &p) { return InterfaceBytes(p.power_action().interface()); }, ModuleMemory::Access::kRead},
    {PlatformPpi::kPlatformSettings, "PLATFORM_SETTINGS_PPI", &oracle::kPlatformSettingsPpi,
     [](Platform &p) {
       // This interface() returns a VOID pointer, which gives InterfaceBytes no size to take, so
       // the length comes from kSize.
       return std::span<uint8_t>(static_cast<uint8_t *>(p.settings().interface()), PlatformSettings::kSize);
     },
     ModuleMemory::Access::kWrite},
};

const char *PlatformPpiName(PlatformPpi ppi) {
  for (const PlatformPpiInfo &info : kPlatformPpis) {
    if (info.id == ppi) return info.name;
  }
  return "?";
}

void Platform::InstallPpis(uint32_t absent, const Foundation::Kept *installed_before) {
  for (const PlatformPpiInfo &ppi : kPlatformPpis) {
    // The bit is the enum value: 0x8 in `absent` leaves out kStall, whose value is 3.
    if (absent & PlatformPpiBit(ppi.id)) continue;
    const std::span<uint8_t> interface = ppi.interface(*this);
    // Slots fill without gaps: with the first row absent, the second takes slot 0. The count
    // carries on across calls, so one Platform has room for one full set.
    EFI_PEI_PPI_DESCRIPTOR &descriptor = descriptors_[installed_++];
    descriptor = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                  const_cast<EFI_GUID *>(ppi.guid), interface.data()};
    // The descriptor is filled on this path too, since the Foundation's pointers lead into
    // descriptors_; memory and PPIs then come back together through InstallKept, after the loop.
    if (installed_before) continue;
    boot_.memory().Add(interface.data(), interface.size(), ppi.access, ppi.name);
    boot_.foundation().InstallFromPlatform(&descriptor);
  }
  if (installed_before) boot_.foundation().InstallKept(*installed_before);
}

}  // namespace sim
