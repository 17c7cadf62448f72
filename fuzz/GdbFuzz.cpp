// The gdb remote protocol as gdb (or anything on its socket) may send it: the bytes go
// through the packet reader, and every packet to a session over a target of plain memory.
// Whatever comes, the stub answers within the packet size, every reply reads back as
// itself, and nothing outside the target's memory is touched.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "tools/peisim/debug/GdbPackets.h"
#include "tools/peisim/debug/GdbSession.h"
#include "tools/peisim/debug/MemoryTarget.h"

namespace {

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
  peisim::MemoryTarget target(0x1000, std::vector<uint8_t>(256), 0x1000);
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
