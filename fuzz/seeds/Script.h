// The script that a seed image of the image fuzz target runs: a few calls into peisim,
// held as data in the image. The image's code only reads the
// steps and makes the calls they name, so that libFuzzer's mutations of those bytes
// become calls with other arguments: another offset, a size past a buffer, a pointer
// that names peisim's memory, another GUID, another slot of an interface. The real
// module's code, mutated, mostly stops before it reaches a service at all.
//
// All integers are little-endian, as the IA32 image reads them.
#ifndef FUZZ_SEEDS_SCRIPT_H_
#define FUZZ_SEEDS_SCRIPT_H_

#include "module/entry/Guids.h"
#include "pi/PiPeiServices.h"

namespace seed {

// What a step does.
enum Op : UINT8 {
  kEnd = 0,            // the script ends; so does any value not listed here
  kCallService = 1,    // calls the services table's function in slot `slot` (a UINT32 index)
  kCallInterface = 2,  // calls slot `slot` of the interface whose address is the scratch word at `cell`
  kStore = 3,          // the scratch word at `cell` becomes argument 0
  kWrite = 4,          // the UINT32 at address argument 0 plus argument 2 becomes argument 1
};

// How an argument's value is read: four bits for each of the six, argument 0 lowest.
enum ArgKind : UINT32 {
  kLiteral = 0,         // the value itself
  kScratchAddress = 1,  // the address of scratch byte `value` (modulo the scratch's size)
  kServices = 2,        // the services table pointer the entry point was given
  kScratchWord = 3,     // the UINT32 at scratch byte `value` (what a call left there)
  kGuid = 4,            // the address of GUID `value` of the table below (modulo its size)
  kFileHandle = 5,      // the file handle the entry point was given
  kNotifyFunction = 6,  // the image's notification function, which runs the notify steps
};

// The GUIDs a step can name, the module's own: every PPI it installs, locates or waits
// for, its variables' vendors and its HOBs.
#define SEED_GUIDS(X)                                                                  \
  X(kBootStateModulePpi, gBootStateModulePpiGuid)                                      \
  X(kRequestOneMarkerPpi, gRequestOneMarkerPpiGuid)                                    \
  X(kRequestOMarkerPpi, gRequestOMarkerPpiGuid)                                        \
  X(kGatedRecoveryMarkerPpi, gGatedRecoveryMarkerPpiGuid)                              \
  X(kBootInRecoveryModePpi, gEfiPeiBootInRecoveryModePpiGuid)                          \
  X(kEarlyHandoffTriggerPpi, gEarlyHandoffTriggerPpiGuid)                              \
  X(kFinalizeTriggerPpi, gFinalizeTriggerPpiGuid)                                      \
  X(kPermanentMemoryInstalledPpi, gEfiPeiPermanentMemoryInstalledPpiGuid)              \
  X(kControllerKeyPpi, gControllerKeyPpiGuid)                                          \
  X(kCmosAccessPpi, gCmosAccessPpiGuid)                                                \
  X(kVariableAccessPpi, gVariableAccessPpiGuid)                                        \
  X(kStallPpi, gEfiPeiStallPpiGuid)                                                    \
  X(kPulsePpi, gPulsePpiGuid)                                                          \
  X(kPowerActionPpi, gPowerActionPpiGuid)                                              \
  X(kPlatformSettingsPpi, gPlatformSettingsPpiGuid)                                    \
  X(kPlatformVariable, gPlatformVariableGuid)                                          \
  X(kHibernateVariable, gHibernateVariableGuid)                                        \
  X(kInputFlagHob, gInputFlagHobGuid)                                                  \
  X(kBootFlagHob, gBootFlagHobGuid)                                                    \
  X(kDescriptorOverrideHob, gDescriptorOverrideHobGuid)

enum GuidName : UINT32 {
#define SEED_GUID_NAME(name, guid) name,
  SEED_GUIDS(SEED_GUID_NAME)
#undef SEED_GUID_NAME
  kGuidCount
};

constexpr UINT32 kArgCount = 6;
constexpr UINT32 kScratchSize = 256;
constexpr UINT32 kStepCount = 16;

struct Arg {
  UINT32 kind;
  UINT32 value;
};

struct Step {
  UINT8 op;
  UINT8 slot;
  UINT16 cell;   // a scratch byte (modulo the scratch's size, less a word)
  UINT32 kinds;  // ArgKind of argument i in bits 4i..4i+3
  UINT32 args[kArgCount];
};
static_assert(sizeof(Step) == 32, "a step is 32 bytes");

// The image is read-only to the module, as flash is: the entry point copies the scratch
// onto its stack, and the steps work on that copy. The notification function finds it
// again from the notify descriptor it is handed, which the script built in the scratch.
// Begins every script, so that the fuzz target finds the script in an image.
constexpr char kScriptMagic[8] = {'S', 'E', 'E', 'D', 'S', 'C', 'R', 'P'};

struct Script {
  char magic[sizeof kScriptMagic];
  UINT8 scratch[kScratchSize];  // the calls' buffers, descriptors and outputs
  UINT32 notify_first;          // the step the notification function starts at
  UINT32 notify_descriptor;     // the scratch byte where the script builds its notify descriptor
  Step steps[kStepCount];
};

constexpr Arg Literal(UINT32 value) { return {kLiteral, value}; }
constexpr Arg ScratchAddress(UINT32 at) { return {kScratchAddress, at}; }
constexpr Arg Services() { return {kServices, 0}; }
constexpr Arg ScratchWord(UINT32 at) { return {kScratchWord, at}; }
constexpr Arg Guid(GuidName name) { return {kGuid, name}; }
constexpr Arg FileHandle() { return {kFileHandle, 0}; }
constexpr Arg NotifyFunction() { return {kNotifyFunction, 0}; }

template <typename... Args>
constexpr Step MakeStep(Op op, UINT8 slot, UINT16 cell, Args... args) {
  static_assert(sizeof...(Args) <= kArgCount, "at most six arguments");
  const Arg list[kArgCount + 1] = {args..., Literal(0)};
  Step step{op, slot, cell, 0, {}};
  for (UINT32 i = 0; i < sizeof...(Args); ++i) {
    step.kinds |= list[i].kind << (4 * i);
    step.args[i] = list[i].value;
  }
  return step;
}

// The slot of a function in a table of them (the services table, an interface), from its
// offset in the table.
constexpr UINT8 Slot(UINTN offset) { return static_cast<UINT8>(offset / sizeof(VOID *)); }

template <typename... Args>
constexpr Step CallService(UINTN offset, Args... args) {
  return MakeStep(kCallService, Slot(offset), 0, args...);
}
template <typename... Args>
constexpr Step CallInterface(UINT16 interface_cell, UINT8 slot, Args... args) {
  return MakeStep(kCallInterface, slot, interface_cell, args...);
}
// A script of STEPS, the notification function starting at step NOTIFY_FIRST (none by
// default) with its descriptor at scratch byte NOTIFY_DESCRIPTOR, with a zeroed scratch
// that the Put functions below fill.
template <UINT32 N>
constexpr Script MakeScript(const Step (&steps)[N], UINT32 notify_first = kStepCount, UINT32 notify_descriptor = 0) {
  static_assert(N <= kStepCount, "at most kStepCount steps");
  Script script{};
  for (UINT32 i = 0; i < sizeof kScriptMagic; ++i) script.magic[i] = kScriptMagic[i];
  script.notify_first = notify_first;
  script.notify_descriptor = notify_descriptor;
  for (UINT32 i = 0; i < N; ++i) script.steps[i] = steps[i];
  return script;
}
constexpr void PutWord(Script &script, UINT32 at, UINT32 value) {
  for (UINT32 i = 0; i < 4; ++i) script.scratch[at + i] = static_cast<UINT8>(value >> (8 * i));
}
// A UTF-16 string with its 0 unit.
constexpr void PutName(Script &script, UINT32 at, const char16_t *name) {
  do {
    script.scratch[at++] = static_cast<UINT8>(*name);
    script.scratch[at++] = static_cast<UINT8>(*name >> 8);
  } while (*name++ != 0);
}

constexpr Step Store(UINT16 cell, Arg value) { return MakeStep(kStore, 0, cell, value); }
constexpr Step Write(Arg address, Arg value, UINT32 offset = 0) {
  return MakeStep(kWrite, 0, 0, address, value, Literal(offset));
}

}  // namespace seed

// The script this image runs, defined by the seed's own source.
extern "C" const seed::Script gSeedScript;

#endif  // FUZZ_SEEDS_SCRIPT_H_
