// One gdb session's commands: the packets gdb sends while the target is stopped, answered
// from a DebugTarget, until gdb resumes it. Pure code, apart from what the target does, so
// that the fuzzer drives it over a target made of plain memory.
#ifndef TOOLS_PEISIM_DEBUG_GDBSESSION_H_
#define TOOLS_PEISIM_DEBUG_GDBSESSION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

// The registers of a 32-bit x86 target as gdb numbers them (its i386 core feature): the
// general registers, EIP, EFLAGS and the segment registers, the x87 stack (whose st7 holds
// MM7) and the x87 control registers.
struct I386Registers {
  static constexpr unsigned kGeneral = 16;  // eax ecx edx ebx esp ebp esi edi eip eflags cs ss ds es fs gs
  static constexpr unsigned kEip = 8;
  static constexpr unsigned kEflags = 9;
  static constexpr unsigned kCs = 10;
  static constexpr unsigned kFirstSt = 16;
  static constexpr unsigned kFirstControl = 24;  // fctrl fstat ftag fiseg fioff foseg fooff fop
  static constexpr unsigned kCount = 32;
  uint32_t general[kGeneral] = {};
  uint8_t st[8][10] = {};
  uint32_t control[8] = {};
};

// The gdb register number's bytes within I386Registers: its offset and size in the 'g'
// packet's layout, or {0, 0} for a number gdb may not ask for.
struct RegisterSlot {
  size_t offset;
  size_t size;
};
RegisterSlot SlotOfRegister(unsigned number);

// What the session asks of the machine it debugs, always while the target is stopped.
class DebugTarget {
 public:
  virtual ~DebugTarget() = default;
  virtual I386Registers ReadRegisters() = 0;
  // Takes the registers as gdb wants them; returns "" or why not (a register it may not change).
  virtual std::string WriteRegisters(const I386Registers &registers) = 0;
  // Reads up to `length` bytes at `address` into `bytes`: only memory the module may reach,
  // and only as far as that memory goes (an empty result for none).
  virtual std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) = 0;
  // Writes all of `bytes` or nothing; false when any of them lies outside memory the
  // module may write.
  virtual bool WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) = 0;
  virtual bool InsertBreakpoint(uint32_t address) = 0;
  virtual bool RemoveBreakpoint(uint32_t address) = 0;
  // The text a `monitor` command prints.
  virtual std::string Monitor(std::string_view command) = 0;
  // Where the module's image lies: the offset of its symbol file's addresses.
  virtual uint32_t LoadOffset() = 0;
};

// How gdb lets the target go on.
enum class Resume { kContinue, kStep, kDetach };

class GdbSession {
 public:
  explicit GdbSession(DebugTarget &target) : target_(target) {}

  struct Answer {
    std::optional<std::string> reply;  // nullopt: no reply (a resume's reply is the next stop)
    std::optional<Resume> resume;      // set when gdb resumes the target
  };
  // Answers one packet's payload.
  Answer Handle(std::string_view payload);

  // The stop reply that `?` repeats: the last one reported.
  void set_stop_reply(std::string reply) { stop_reply_ = std::move(reply); }

  // The stop reply for a stop by `signal` (gdb's numbering), `breakpoint` when it was a
  // software breakpoint (the PC already put back on it).
  static std::string StopReply(int signal, bool breakpoint);

 private:
  std::string Registers();
  std::string WriteAllRegisters(std::string_view hex);
  std::string ReadRegister(std::string_view number);
  std::string WriteRegister(std::string_view assignment);
  std::string ReadMemory(std::string_view range);
  std::string WriteMemoryHex(std::string_view packet);
  std::string WriteMemoryBinary(std::string_view packet);
  std::string Breakpoint(std::string_view packet, bool insert);
  std::string Query(std::string_view packet);
  std::optional<Resume> ResumeOf(std::string_view packet, std::string &reply);

  DebugTarget &target_;
  std::string stop_reply_ = "S05";
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_DEBUG_GDBSESSION_H_
