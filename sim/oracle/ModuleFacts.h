// What peisim knows of the module it boots: the CMOS bytes it keeps, the requests it
// counts and their limit, the boot-progress codes it records, the controller keys that
// steer it, the patterns it shows on the indicator light, and the GUIDs of its PPIs,
// triggers, variables and HOBs.
//
// Kept apart from module/ on purpose, and written from the module's documentation rather
// than included from its headers: peisim is an independent oracle of the module. A value
// the module gets wrong then shows as a difference between the two, where a shared header
// would make the module and its checks agree on the mistake.
#ifndef SIM_ORACLE_MODULEFACTS_H_
#define SIM_ORACLE_MODULEFACTS_H_

#include <cstdint>
#include <vector>

#include "pi/PiGuid.h"
#include "pi/PiGuidValues.h"

namespace sim::oracle {

// The module's CMOS byte map, by offset as the CMOS access PPI takes them.
constexpr uint32_t kCmosUiFlags = 0x30;         // 1 byte, read only
constexpr uint32_t kCmosPrimaryRequest = 0x3D;  // 1 byte, read only; before kCmosBootRequest when not 0
constexpr uint32_t kCmosSignature = 0x80;       // 4 bytes: the hibernation signature
constexpr uint32_t kCmosSignatureSize = 4;
constexpr uint32_t kCmosBootRequest = 0xAC;     // 1 byte
constexpr uint32_t kCmosAttemptCount = 0xAF;    // 1 byte
constexpr uint32_t kCmosBootCode = 0xB0;        // 4 bytes, most significant first
constexpr uint32_t kCmosBootCodeSize = 4;
constexpr uint32_t kCmosKeyCopy = 0xD0;         // 32 bytes: a copy of the key "HBKP"
constexpr uint32_t kCmosKeyCopySize = 32;
constexpr uint32_t kCmosKeyCopyMark = 0xF0;     // 1 byte, written after a good copy
constexpr uint8_t kCmosKeyCopyMarkValue = 0x41;

struct CmosField {
  uint32_t offset;
  uint32_t size;
  bool written;  // whether the module writes it (it reads every field)
};
constexpr CmosField kCmosMap[] = {
    {kCmosUiFlags, 1, false},         {kCmosPrimaryRequest, 1, false},
    {kCmosSignature, kCmosSignatureSize, true}, {kCmosBootRequest, 1, true},
    {kCmosAttemptCount, 1, true},     {kCmosBootCode, kCmosBootCodeSize, true},
    {kCmosKeyCopy, kCmosKeyCopySize, true},     {kCmosKeyCopyMark, 1, true},
};

// Whether a write of `size` bytes at `offset` lies inside one field the module writes.
constexpr bool InsideWrittenField(uint64_t offset, uint64_t size) {
  for (const CmosField &field : kCmosMap) {
    if (field.written && offset >= field.offset && offset + size <= field.offset + field.size) return true;
  }
  return false;
}

// The requests whose recovery or flash-update boots the attempt count limits, and the
// count at which the module drops such a request.
constexpr uint8_t kCountedRequests[] = {0x02, 0x03, 0x6F, 0x72};
constexpr unsigned kAttemptLimit = 3;

constexpr bool IsCountedRequest(uint8_t request) {
  for (uint8_t counted : kCountedRequests) {
    if (request == counted) return true;
  }
  return false;
}

// The boot-progress codes the module records in kCmosBootCode.
constexpr uint32_t kBootCodes[] = {0x03000001, 0x03000010, 0x03000020, 0x030000F0, 0x04000001, 0x04000010,
                                   0x04000020, 0x04000030, 0x030000F1, 0x030000FF, 0x030000F2};

// The debug gate: the key "zDBG" with this first byte lets requests past the count.
constexpr char kDebugGateKey[] = "zDBG";
constexpr uint8_t kDebugGateOpen = 2;

// The key the module switches the indicator light with, and the key kCmosKeyCopy copies.
constexpr char kIndicatorKey[] = "LSSB";
constexpr char kKeyCopied[] = "HBKP";

// The module's six indicator patterns as the controller sees them: each step the light's
// value and how long it stays (a step timed by the pulse PPI is an on step).
struct PatternStep {
  bool on;
  unsigned ms;
};
struct IndicatorPattern {
  const char *look;  // "SOS"
  std::vector<PatternStep> steps;
};
inline const std::vector<IndicatorPattern> &IndicatorPatterns() {
  using Steps = std::vector<PatternStep>;
  const auto repeat = [](unsigned times, const Steps &steps) {
    Steps out;
    for (unsigned i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
    return out;
  };
  const auto then = [](Steps a, const Steps &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const auto on = [](unsigned ms) { return PatternStep{true, ms}; };
  const auto off = [](unsigned ms) { return PatternStep{false, ms}; };
  static const std::vector<IndicatorPattern> patterns = {
      {"SOS", then(then(then(repeat(3, {off(350), on(200)}), repeat(3, {off(350), on(500)})), {off(350)}),
                   repeat(3, {on(200), off(350)}))},
      {"fast blink", repeat(20, {off(50), on(50)})},
      {"long pulse", {on(500), off(4500)}},
      {"three pulses", then(repeat(3, {on(500), off(300)}), {off(2600)})},
      {"five blinks", then({off(300)}, repeat(5, {on(500), off(300)}))},
      {"ten blinks and a pulse", then(repeat(10, {off(100), on(100)}), {on(300)})},
  };
  return patterns;
}

// The GUIDs peisim names in its trace, its scenario files and its messages: the module's
// PPIs, the platform's PPIs it calls, the triggers of its handlers, the vendor GUIDs of its
// variables and its HOBs. The three of the PI standard go by the PI names of their PPIs.
constexpr EFI_GUID kBootStateModulePpi = {0xEA56BECE, 0x9211, 0x42F9, {0xAC, 0x95, 0xC2, 0xE3, 0x98, 0xF4, 0xA0, 0xAC}};
constexpr EFI_GUID kEarlyHandoffTriggerPpi = {0x8A64FE63, 0x44D4, 0x4373, {0xA9, 0x8C, 0xE3, 0x52, 0xCD, 0x5A, 0xDA, 0x27}};
constexpr EFI_GUID kFinalizeTriggerPpi = {0x31661829, 0xF158, 0x4E8E, {0x95, 0xB7, 0x68, 0xC0, 0x5F, 0xE5, 0xB0, 0x55}};
constexpr EFI_GUID kPermanentMemoryInstalledPpi = EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID;
constexpr EFI_GUID kBootInRecoveryModePpi = EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI_GUID;
constexpr EFI_GUID kRequestOneMarkerPpi = {0x893A6D76, 0xE553, 0x471B, {0xA3, 0xBF, 0xC1, 0x81, 0xDE, 0x42, 0x93, 0x05}};
constexpr EFI_GUID kRequestOMarkerPpi = {0x1B3CA622, 0x6B3E, 0x4D85, {0xA3, 0xFE, 0x15, 0x6F, 0x92, 0x3E, 0x36, 0x30}};
constexpr EFI_GUID kGatedRecoveryMarkerPpi = {0x92B330A7, 0xA8FC, 0x4FF1, {0xA3, 0x24, 0x64, 0xC8, 0xC0, 0xDC, 0xA8, 0x9E}};
constexpr EFI_GUID kControllerKeyPpi = {0x6C83C560, 0xC13F, 0x450A, {0x99, 0x93, 0xF1, 0xDF, 0xDD, 0x2C, 0x32, 0x86}};
constexpr EFI_GUID kCmosAccessPpi = {0x13CFE225, 0xE07B, 0x40F3, {0x97, 0x03, 0xEB, 0xE9, 0x93, 0x18, 0x76, 0x6E}};
constexpr EFI_GUID kVariableAccessPpi = {0xCCEE425A, 0x63DE, 0x45AB, {0xBA, 0x0F, 0xE9, 0xD7, 0xAF, 0xC5, 0xDA, 0xC8}};
constexpr EFI_GUID kStallPpi = EFI_PEI_STALL_PPI_GUID;
constexpr EFI_GUID kPulsePpi = {0xA6D08B81, 0x06B3, 0x4F98, {0x97, 0x0D, 0x31, 0x41, 0x78, 0xFE, 0xC9, 0x3B}};
constexpr EFI_GUID kPowerActionPpi = {0x433E0F9F, 0x05AE, 0x410A, {0xA0, 0xC3, 0xBF, 0x29, 0x8E, 0xCB, 0x25, 0xAC}};
constexpr EFI_GUID kPlatformSettingsPpi = {0x50031131, 0x4F24, 0x43EF, {0xB7, 0xAF, 0x73, 0x37, 0x94, 0xF7, 0x0E, 0xAC}};
constexpr EFI_GUID kPlatformVariable = {0x4D1EDE05, 0x38C7, 0x4A6A, {0x9C, 0xC6, 0x4B, 0xCC, 0xA8, 0xB3, 0x8C, 0x14}};
constexpr EFI_GUID kHibernateVariable = {0x7C436110, 0xAB2A, 0x4BBB, {0xA8, 0x80, 0xFE, 0x41, 0x99, 0x5C, 0x9F, 0x82}};
constexpr EFI_GUID kInputFlagHob = {0xE3CC8EC6, 0x81C1, 0x4271, {0xAC, 0xBC, 0xDB, 0x65, 0x08, 0x6E, 0x8D, 0xC8}};
constexpr EFI_GUID kBootFlagHob = {0x31229466, 0xE00F, 0x4D83, {0x88, 0x38, 0x51, 0xFE, 0x31, 0x05, 0x69, 0xC8}};
constexpr EFI_GUID kDescriptorOverrideHob = {0x7992F20F, 0x022D, 0x4F3F, {0xAD, 0xC8, 0x98, 0x1F, 0x41, 0x6D, 0x6F, 0x46}};

struct NamedGuid {
  const char *name;
  const EFI_GUID *guid;
};
constexpr NamedGuid kNamedGuids[] = {
    {"gBootStateModulePpiGuid", &kBootStateModulePpi},
    {"gEarlyHandoffTriggerPpiGuid", &kEarlyHandoffTriggerPpi},
    {"gFinalizeTriggerPpiGuid", &kFinalizeTriggerPpi},
    {"EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI", &kPermanentMemoryInstalledPpi},
    {"EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI", &kBootInRecoveryModePpi},
    {"gRequestOneMarkerPpiGuid", &kRequestOneMarkerPpi},
    {"gRequestOMarkerPpiGuid", &kRequestOMarkerPpi},
    {"gGatedRecoveryMarkerPpiGuid", &kGatedRecoveryMarkerPpi},
    {"gControllerKeyPpiGuid", &kControllerKeyPpi},
    {"gCmosAccessPpiGuid", &kCmosAccessPpi},
    {"gVariableAccessPpiGuid", &kVariableAccessPpi},
    {"EFI_PEI_STALL_PPI", &kStallPpi},
    {"gPulsePpiGuid", &kPulsePpi},
    {"gPowerActionPpiGuid", &kPowerActionPpi},
    {"gPlatformSettingsPpiGuid", &kPlatformSettingsPpi},
    {"gPlatformVariableGuid", &kPlatformVariable},
    {"gHibernateVariableGuid", &kHibernateVariable},
    {"gInputFlagHobGuid", &kInputFlagHob},
    {"gBootFlagHobGuid", &kBootFlagHob},
    {"gDescriptorOverrideHobGuid", &kDescriptorOverrideHob},
};

}  // namespace sim::oracle

#endif  // SIM_ORACLE_MODULEFACTS_H_
