// A seed image's code: the entry point runs the script's steps in order, and the
// notification function runs them from `notify_first`, so that a step may call into peisim
// from a notification too. Nothing here checks what peisim returns: the script goes on
// whatever a call did, as a broken module would.
#include "fuzz/seeds/Script.h"

namespace {

using seed::Step;

typedef EFI_STATUS(EFIAPI *AnyFunction)(UINT32, UINT32, UINT32, UINT32, UINT32, UINT32);

const EFI_GUID *const kGuids[seed::kGuidCount] = {
#define SEED_GUID_ADDRESS(name, guid) &guid,
    SEED_GUIDS(SEED_GUID_ADDRESS)
#undef SEED_GUID_ADDRESS
};

struct Context {
  EFI_PEI_FILE_HANDLE file;
  CONST EFI_PEI_SERVICES **services;
  UINT8 *scratch;  // the copy on the entry point's stack

  UINT8 *Byte(UINT32 at) const { return &scratch[at % seed::kScratchSize]; }
  UINT32 *Word(UINT32 at) const {
    return reinterpret_cast<UINT32 *>(&scratch[at % (seed::kScratchSize - sizeof(UINT32) + 1)]);
  }
};

EFI_STATUS EFIAPI Notified(EFI_PEI_SERVICES **services, EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *);

UINT32 ArgValue(const Step &step, UINT32 index, const Context &context) {
  const UINT32 value = step.args[index];
  switch ((step.kinds >> (4 * index)) & 0xF) {
    case seed::kScratchAddress: return reinterpret_cast<UINTN>(context.Byte(value));
    case seed::kServices: return reinterpret_cast<UINTN>(context.services);
    case seed::kScratchWord: return *context.Word(value);
    case seed::kGuid: return reinterpret_cast<UINTN>(kGuids[value % seed::kGuidCount]);
    case seed::kFileHandle: return reinterpret_cast<UINTN>(context.file);
    case seed::kNotifyFunction: return reinterpret_cast<UINTN>(&Notified);
    default: return value;
  }
}

// The function a call step names: a slot of the services table, or of an interface.
AnyFunction CalledFunction(const Step &step, const Context &context) {
  const UINT32 *table = step.op == seed::kCallService
                            ? reinterpret_cast<const UINT32 *>(*context.services)
                            : reinterpret_cast<const UINT32 *>(static_cast<UINTN>(*context.Word(step.cell)));
  return reinterpret_cast<AnyFunction>(static_cast<UINTN>(table[step.slot]));
}

void RunSteps(UINT32 first, const Context &context) {
  for (UINT32 i = first; i < seed::kStepCount; ++i) {
    const Step &step = gSeedScript.steps[i];
    UINT32 args[seed::kArgCount];
    for (UINT32 a = 0; a < seed::kArgCount; ++a) args[a] = ArgValue(step, a, context);
    switch (step.op) {
      case seed::kCallService:
      case seed::kCallInterface:
        CalledFunction(step, context)(args[0], args[1], args[2], args[3], args[4], args[5]);
        break;
      case seed::kStore: *context.Word(step.cell) = args[0]; break;
      case seed::kWrite: *reinterpret_cast<UINT32 *>(static_cast<UINTN>(args[0] + args[2])) = args[1]; break;
      default: return;
    }
  }
}

EFI_STATUS EFIAPI Notified(EFI_PEI_SERVICES **services, EFI_PEI_NOTIFY_DESCRIPTOR *descriptor, VOID *) {
  UINT8 *const scratch = reinterpret_cast<UINT8 *>(descriptor) - gSeedScript.notify_descriptor % seed::kScratchSize;
  RunSteps(gSeedScript.notify_first, {nullptr, const_cast<CONST EFI_PEI_SERVICES **>(services), scratch});
  return EFI_SUCCESS;
}

}  // namespace

// Keeps the services pointer in MM7 as a module does: peisim finds it there.
extern "C" EFI_STATUS EFIAPI SeedEntry(EFI_PEI_FILE_HANDLE file, CONST EFI_PEI_SERVICES **services) {
  __asm__ volatile("movd %0, %%mm7" : : "r"(reinterpret_cast<UINTN>(services)) : "memory");
  volatile UINT8 scratch[seed::kScratchSize];
  for (UINT32 i = 0; i < seed::kScratchSize; ++i) scratch[i] = gSeedScript.scratch[i];
  RunSteps(0, {file, services, const_cast<UINT8 *>(scratch)});
  return EFI_SUCCESS;
}
