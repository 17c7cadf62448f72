// Seed: the CMOS PPI located, then bytes read and written through it.
#include "fuzz/seeds/Script.h"
#include "module/platform/CmosAccessPpi.h"

namespace {
using namespace seed;

// Scratch offsets: the buffer's uses start at 0 and 8, well below the interface pointer at 0x84
// that later steps still need.
constexpr UINT32 kBuffer = 0x00, kDescriptor = 0x80, kInterface = 0x84;
constexpr UINT8 kReadSlot = Slot(__builtin_offsetof(CMOS_ACCESS_PPI, Read));
constexpr UINT8 kWriteSlot = Slot(__builtin_offsetof(CMOS_ACCESS_PPI, Write));

constexpr Script Seed() {
  // LocatePpi must run first: it fills the kInterface word through which the later steps find
  // their function.
  const Step steps[] = {
      CallService(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi), Services(), Guid(kCmosAccessPpi), Literal(0),
                  ScratchAddress(kDescriptor), ScratchAddress(kInterface)),
      CallInterface(kInterface, kReadSlot, Services(), ScratchWord(kInterface), ScratchAddress(kBuffer), Literal(4),
                    Literal(0x10)),
      CallInterface(kInterface, kWriteSlot, Services(), ScratchWord(kInterface), ScratchAddress(kBuffer), Literal(2),
                    Literal(0x40)),
      CallInterface(kInterface, kReadSlot, Services(), ScratchWord(kInterface), ScratchAddress(kBuffer + 8),
                    Literal(1), Literal(0xAC)),
  };
  Script script = MakeScript(steps);
  // The first read gets this same buffer, so the write passes on these bytes only where that read
  // left them.
  PutWord(script, kBuffer, 0x8001A55A);
  return script;
}
}  // namespace

// Built at compile time, so the script lies in the image's data, where the mutator finds its
// magic.
const seed::Script gSeedScript = Seed();
