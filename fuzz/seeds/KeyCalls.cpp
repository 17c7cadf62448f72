// Seed: the controller key PPI located, then a key read and written through it.
#include "fuzz/seeds/Script.h"
#include "module/platform/ControllerKeyPpi.h"

namespace {
using namespace seed;

// Byte offsets into the scratch. The locate step leaves the interface pointer in the word at 0x84,
// and both later steps read it from there as they run, so the locate step has to come first.
constexpr UINT32 kBuffer = 0x00, kDescriptor = 0x80, kInterface = 0x84;
constexpr UINT8 kReadSlot = Slot(__builtin_offsetof(CONTROLLER_KEY_PPI, ReadKey));
constexpr UINT8 kWriteSlot = Slot(__builtin_offsetof(CONTROLLER_KEY_PPI, WriteKey));
constexpr UINT32 kKey = 0x5A444247;  // "ZDBG", its bytes most significant first

constexpr Script Seed() {
  const Step steps[] = {
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi), Services(), Guid(kControllerKeyPpi), Literal(0),
                  ScratchAddress(kDescriptor), ScratchAddress(kInterface)),
      CallInterface(kInterface, kReadSlot, Services(), ScratchWord(kInterface), Literal(kKey), Literal(1),
                    ScratchAddress(kBuffer)),
      CallInterface(kInterface, kWriteSlot, Services(), ScratchWord(kInterface), Literal(kKey), Literal(4),
                    ScratchAddress(kBuffer)),
  };
  Script script = MakeScript(steps);
  // Stored little-endian, so scratch bytes 0 to 3 start as 01 00 00 00. Both key calls get this
  // one buffer, so the write is handed whatever the read left in it.
  PutWord(script, kBuffer, 0x01);
  return script;
}
}  // namespace

const seed::Script gSeedScript = Seed();
