// Seed: the HOB list asked for, then a GUID extension HOB made and its first word written.
#include "fuzz/seeds/Script.h"
#include "pi/PiHob.h"

namespace {
using namespace seed;

constexpr UINT32 kHobList = 0x80, kHob = 0x84;

constexpr Script Seed() {
  const Step steps[] = {
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, GetHobList), Services(), ScratchAddress(kHobList)),
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob), Services(), Literal(EFI_HOB_TYPE_GUID_EXTENSION),
                  Literal(0x20), ScratchAddress(kHob)),
      // Past the HOB's header and name.
      Write(ScratchWord(kHob), Literal(0x11223344), 0x18),
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, CreateHob), Services(), Literal(EFI_HOB_TYPE_GUID_EXTENSION),
                  Literal(0x18), ScratchAddress(kHob)),
  };
  return MakeScript(steps);
}
}  // namespace

const seed::Script gSeedScript = Seed();
