// What peisim knows of the module it boots: the CMOS bytes it keeps, the requests it
// counts and their limit, the boot-progress codes it records, the controller keys that
// steer it.
//
// Kept apart from module/ on purpose, and written from the module's documentation rather
// than included from its headers: peisim is an independent oracle of the module. A value
// the module gets wrong then shows as a difference between the two, where a shared header
// would make the module and its checks agree on the mistake.
#ifndef SIM_ORACLE_MODULEFACTS_H_
#define SIM_ORACLE_MODULEFACTS_H_

#include <cstdint>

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

}  // namespace sim::oracle

#endif  // SIM_ORACLE_MODULEFACTS_H_
