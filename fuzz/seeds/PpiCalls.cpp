// Seed: a PPI installed, a notification asked for on a PPI only the module installs, and
// that PPI installed, so that the notification runs and calls peisim in its turn (the
// platform's own triggers would run it again after the entry point returned, its scratch
// gone with its stack).
#include "fuzz/seeds/Script.h"

namespace {
using namespace seed;

constexpr UINT32 kInterface = 0x00, kFirst = 0x40, kNotify = 0x50, kTrigger = 0x60, kBootMode = 0x80,
                 kFoundDescriptor = 0x84, kFound = 0x88;
constexpr UINT32 kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINT32 kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
// The main steps end at step 12 (left as kEnd); the notification runs from step 13 on.
constexpr UINT32 kNotifyFirst = 13;

// The three words of a descriptor at scratch byte AT.
constexpr void PutDescriptor(Step *steps, UINT16 at, UINT32 flags, GuidName guid, Arg third) {
  steps[0] = Store(at, Literal(flags));
  steps[1] = Store(at + 4, Guid(guid));
  steps[2] = Store(at + 8, third);
}

constexpr Script Seed() {
  Step steps[kStepCount] = {};
  PutDescriptor(&steps[0], kFirst, kPpi, kBootStateModulePpi, ScratchAddress(kInterface));
  steps[3] = CallService(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi), Services(), ScratchAddress(kFirst));
  PutDescriptor(&steps[4], kNotify, kCallback, kRequestOneMarkerPpi, NotifyFunction());
  steps[7] = CallService(__builtin_offsetof(EFI_PEI_SERVICES, NotifyPpi), Services(), ScratchAddress(kNotify));
  PutDescriptor(&steps[8], kTrigger, kPpi, kRequestOneMarkerPpi, ScratchAddress(kInterface));
  steps[11] = CallService(__builtin_offsetof(EFI_PEI_SERVICES, InstallPpi), Services(), ScratchAddress(kTrigger));
  steps[13] = CallService(__builtin_offsetof(EFI_PEI_SERVICES, GetBootMode), Services(), ScratchAddress(kBootMode));
  steps[14] = CallService(__builtin_offsetof(EFI_PEI_SERVICES, LocatePpi), Services(), Guid(kBootStateModulePpi),
                          Literal(0), ScratchAddress(kFoundDescriptor), ScratchAddress(kFound));
  return MakeScript(steps, kNotifyFirst, kNotify);
}
}  // namespace

const seed::Script gSeedScript = Seed();
