// Seed: the variable PPI located, then a variable written, read back and deleted.
#include "fuzz/seeds/Script.h"
#include "module/platform/VariableAccessPpi.h"

namespace {
using namespace seed;

// The areas must not overlap: the name takes 10 bytes from 0x00, the data 4 from 0x40, and the
// read-back area has 48 bytes before the descriptor word at 0x80.
constexpr UINT32 kName = 0x00, kData = 0x40, kReadBack = 0x50, kDescriptor = 0x80, kInterface = 0x84,
                 kAttributes = 0x88, kSize = 0x8C;
constexpr UINT8 kSetSlot = Slot(__builtin_offsetof(VARIABLE_ACCESS_PPI, SetVariable));
constexpr UINT8 kGetSlot = Slot(__builtin_offsetof(VARIABLE_ACCESS_PPI, GetVariable));

constexpr Script Seed() {
  // Each call on the interface fills all six argument places a step has. The last repeats the
  // first set call with both final arguments 0, and must follow the read, which needs the variable
  // to exist.
  const Step steps[] = {
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi), Services(), Guid(kVariableAccessPpi),
                  Literal(0), ScratchAddress(kDescriptor), ScratchAddress(kInterface)),
      CallInterface(kInterface, kSetSlot, Services(), ScratchAddress(kName), Guid(kPlatformVariable), Literal(7),
                    Literal(4), ScratchAddress(kData)),
      CallInterface(kInterface, kGetSlot, Services(), ScratchAddress(kName), Guid(kPlatformVariable),
                    ScratchAddress(kAttributes), ScratchAddress(kSize), ScratchAddress(kReadBack)),
      CallInterface(kInterface, kSetSlot, Services(), ScratchAddress(kName), Guid(kPlatformVariable), Literal(7),
                    Literal(0), Literal(0)),
  };
  Script script = MakeScript(steps);
  PutName(script, kName, u"Seed");
  // Lies in the scratch as bytes 01 02 03 04, the four the set call passes.
  PutWord(script, kData, 0x04030201);
  PutWord(script, kSize, 16);
  return script;
}
}  // namespace

const seed::Script gSeedScript = Seed();
