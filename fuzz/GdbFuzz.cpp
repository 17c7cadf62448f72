// The gdb remote protocol as gdb (or anything on its socket) may send it: the bytes go
// through the packet reader, and every packet to a session over a target of plain memory.
// Whatever comes, the stub answers within the packet size, every reply reads back as
// itself, and nothing outside the target's memory is touched.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/FuzzCheck.h"
#include "tools/peisim/debug/GdbPackets.h"
#include "tools/peisim/debug/GdbSession.h"

namespace {

constexpr uint32_t kMemoryAt = 0x1000;
constexpr uint32_t kMemorySize = 256;

class MemoryTarget : public peisim::DebugTarget {
 public:
  peisim::I386Registers ReadRegisters() override { return registers_; }
  std::string WriteRegisters(const peisim::I386Registers &registers) override {
    if (registers.general[10] != registers_.general[10]) return "cs may not change";
    registers_ = registers;
    return "";
  }
  std::vector<uint8_t> ReadMemory(uint32_t address, uint32_t length) override {
    if (address < kMemoryAt || address - kMemoryAt >= kMemorySize) return {};
    const uint32_t at = address - kMemoryAt;
    const uint32_t n = length < kMemorySize - at ? length : kMemorySize - at;
    return std::vector<uint8_t>(memory_ + at, memory_ + at + n);
  }
  bool WriteMemory(uint32_t address, const std::vector<uint8_t> &bytes) override {
    if (address < kMemoryAt || address - kMemoryAt >= kMemorySize || bytes.size() > kMemorySize - (address - kMemoryAt)) {
      return false;
    }
    std::memcpy(memory_ + (address - kMemoryAt), bytes.data(), bytes.size());
    return true;
  }
  bool InsertBreakpoint(uint32_t address) override { return !ReadMemory(address, 1).empty(); }
  bool RemoveBreakpoint(uint32_t address) override { return !ReadMemory(address, 1).empty(); }
  std::string Monitor(std::string_view command) override { return std::string(command.substr(0, 64)); }
  uint32_t LoadOffset() override { return kMemoryAt; }

 private:
  peisim::I386Registers registers_;
  uint8_t memory_[kMemorySize] = {};
};

void CheckReadsBack(const std::string &reply) {
  const std::string packet = peisim::EncodeGdbPacket(reply);
  peisim::GdbPacketReader reader;
  peisim::GdbInput input;
  for (const char c : packet) input = reader.Take(static_cast<uint8_t>(c));
  fuzz::Check(input.kind == peisim::GdbInput::Kind::kPacket && input.payload == reply,
              "a reply does not read back as itself: " + reply.substr(0, 80));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MemoryTarget target;
  peisim::GdbSession session(target);
  peisim::GdbPacketReader reader;
  for (size_t i = 0; i < size; ++i) {
    const peisim::GdbInput input = reader.Take(data[i]);
    if (input.kind != peisim::GdbInput::Kind::kPacket) continue;
    fuzz::Check(input.payload.size() <= peisim::kGdbPacketSize, "a packet longer than the packet size");
    const peisim::GdbSession::Answer answer = session.Handle(input.payload);
    if (!answer.reply) continue;
    // The reply's hex doubles the bytes: still one packet gdb was told it may take.
    fuzz::Check(answer.reply->size() <= 2 * peisim::kGdbPacketSize, "a reply longer than a packet");
    CheckReadsBack(*answer.reply);
  }
  return 0;
}
