// Seed: the boot mode read and set, then the stall, pulse and settings PPIs used, and the
// power action, which may end the boot, last.
#include "fuzz/seeds/Script.h"
#include "module/platform/PlatformSettingsPpi.h"
#include "module/platform/PowerActionPpi.h"
#include "module/platform/PulsePpi.h"
#include "pi/PiStallPpi.h"

namespace {
using namespace seed;

// Each interface pointer has a word of its own, four bytes apart, so a later locate does not
// overwrite an earlier one. The descriptor word is shared, since no step reads it back.
constexpr UINT32 kBootMode = 0x00, kDescriptor = 0x80, kStall = 0x84, kPulse = 0x88, kSettings = 0x8C,
                 kPowerAction = 0x90;

// Asks for instance 0 of the PPI and has its pointer put in the scratch word at `interface`. The
// step must stand before any step that reads that word.
constexpr Step Locate(GuidName guid, UINT32 interface) {
  return CallService(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi), Services(), Guid(guid), Literal(0),
                     ScratchAddress(kDescriptor), ScratchAddress(interface));
}

constexpr Script Seed() {
  // Ten of the sixteen steps are used; the rest stay zero, which is kEnd, so the run stops there.
  // The settings PPI is not called but written as memory, at its located address plus the field
  // offset.
  const Step steps[] = {
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, GetBootMode), Services(), ScratchAddress(kBootMode)),
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, SetBootMode), Services(), Literal(0x11)),
      Locate(kStallPpi, kStall),
      CallInterface(kStall, Slot(__builtin_offsetof(EFI_PEI_STALL_PPI, Stall)), Services(), ScratchWord(kStall),
                    Literal(10)),
      Locate(kPulsePpi, kPulse),
      CallInterface(kPulse, Slot(__builtin_offsetof(PULSE_PPI, Pulse)), Services(), Literal(PULSE_MODE), Literal(5),
                    Literal(PULSE_RESERVED)),
      Locate(kPlatformSettingsPpi, kSettings),
      Write(ScratchWord(kSettings), Literal(PLATFORM_SETTINGS_OVERRIDE_BIT), PLATFORM_SETTINGS_FIELD_OFFSET),
      Locate(kPowerActionPpi, kPowerAction),
      CallInterface(kPowerAction, Slot(__builtin_offsetof(POWER_ACTION_PPI, PowerAction)), ScratchWord(kPowerAction),
                    Literal(POWER_ACTION_AFTER_RECOVERY)),
  };
  return MakeScript(steps);
}
}  // namespace

const seed::Script gSeedScript = Seed();
