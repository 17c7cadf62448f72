// A debug target of plain memory: a few bytes at a fixed address and a set of registers,
// with no machine behind them. The gdb protocol's session can be driven against it alone,
// as its tests and its fuzz target do.
#ifndef TOOLS_PEISIM_DEBUG_MEMORYTARGET_H_
#define TOOLS_PEISIM_DEBUG_MEMORYTARGET_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peisim/debug/GdbSession.h"

namespace peisim {

class MemoryTarget : public DebugTarget {
 public:
  // @param base         the address of memory's first byte
  // @param memory       the target's memory; its size is all there is
  // @param load_offset  what LoadOffset answers
  MemoryTarget(uint32_t base, std::vector<uint8_t> memory, uint32_t load_offset)
      : memory(std::move(memory)), base_(base), load_offset_(load_offset) {}

  I386Registers registers;
  std::vector<uint8_t> memory;

  I386Registers ReadRegisters() override { return registers; }
  // Takes every register but CS, which a module cannot change either.
  //
  // @return ""; "cs may not change" when CS differs
  std::string WriteRegisters(const I386Registers &wanted) override;
  // @return the bytes from `address` as far as memory goes; none outside it
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) override;
  // @return false, with nothing written, when any byte lies outside memory
  bool WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) override;
  // @return whether `address` lies in memory
  bool InsertBreakpoint(uint32_t address) override { return Holds(address, 1); }
  bool RemoveBreakpoint(uint32_t address) override { return Holds(address, 1); }
  // @return the command itself, at most its first 64 characters
  std::string Monitor(std::string_view command) override { return std::string(command.substr(0, 64)); }
  uint32_t LoadOffset() override { return load_offset_; }

 private:
  // Whether the `length` bytes from `address` all lie in memory.
  bool Holds(uint32_t address, uint64_t length) const;

  uint32_t base_;
  uint32_t load_offset_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_DEBUG_MEMORYTARGET_H_
