/*
 * Answers the session from a register set and a byte buffer that starts at base_, with reads cut
 * at the buffer's end and writes done whole or not at all.
 */
#include "tools/peisim/debug/MemoryTarget.h"

#include <algorithm>

namespace peisim {

std::string MemoryTarget::WriteRegisters(const I386Registers &wanted) {
  if (wanted.general[I386Registers::kCs] != registers.general[I386Registers::kCs]) return "cs may not change";
  registers = wanted;
  return "";
}

std::vector<uint8_t> MemoryTarget::ReadMemory(uint32_t address, uint32_t length) {
  if (!Holds(address, 1)) return {};
  const uint32_t at = address - base_;
  const uint32_t n = std::min<uint64_t>(length, memory.size() - at);
  return std::vector<uint8_t>(memory.begin() + at, memory.begin() + at + n);
}

bool MemoryTarget::WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) {
  if (!Holds(address, bytes.size())) return false;
  std::copy(bytes.begin(), bytes.end(), memory.begin() + (address - base_));
  return true;
}

bool MemoryTarget::Holds(uint32_t address, uint64_t length) const {
  // The order matters: the subtractions can't wrap once the earlier tests hold, and comparing
  // length with the space left avoids an overflowing sum.
  return address >= base_ && address - base_ < memory.size() && length <= memory.size() - (address - base_);
}

}  // namespace peisim
