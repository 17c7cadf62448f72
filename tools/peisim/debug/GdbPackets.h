// The framing of gdb's remote serial protocol: packets ($payload#checksum), their escapes
// and acknowledgements, and the interrupt byte. Pure code: bytes in, packets out, so that a
// stream gdb (or a fuzzer) sends can never do more than be refused.
#ifndef TOOLS_PEISIM_DEBUG_GDBPACKETS_H_
#define TOOLS_PEISIM_DEBUG_GDBPACKETS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peisim {

// The longest packet payload taken from gdb (qSupported says so: PacketSize); a longer one
// is dropped whole and answered with a negative acknowledgement.
constexpr size_t kGdbPacketSize = 4096;

// What one byte of the stream completed.
struct GdbInput {
  enum class Kind { kNone, kPacket, kBadPacket, kInterrupt, kAck, kNack };
  Kind kind = Kind::kNone;
  std::string payload;  // kPacket: without escapes
};

// Reads gdb's side of the stream one byte at a time.
class GdbPacketReader {
 public:
  // Takes `byte`; returns what it completed (kNone while a packet is still coming). A
  // packet with a wrong checksum or too long a payload is kBadPacket.
  GdbInput Take(uint8_t byte);

 private:
  void Append(uint8_t byte);

  enum class State { kIdle, kPayload, kEscape, kChecksum1, kChecksum2 };
  State state_ = State::kIdle;
  std::string payload_;
  uint8_t sum_ = 0;
  uint8_t expected_ = 0;
  bool broken_ = false;
};

// The packet that carries `payload`, escaped and with its checksum.
std::string EncodeGdbPacket(std::string_view payload);

// Bytes as two hex digits each, and back; nullopt for an odd length or a bad digit.
std::string HexEncode(const void *bytes, size_t size);
std::string HexEncode(std::string_view text);
std::optional<std::vector<uint8_t>> HexDecode(std::string_view hex);

// A hex number of at most 8 significant digits (an address, a length, a register number); nullopt for
// anything else.
std::optional<uint32_t> ParseHex32(std::string_view hex);

// "ADDR,LENGTH" (m, M, X and Z packets); nullopt unless both are hex numbers.
struct AddressRange {
  uint32_t address;
  uint32_t length;
};
std::optional<AddressRange> ParseAddressRange(std::string_view text);

}  // namespace peisim

#endif  // TOOLS_PEISIM_DEBUG_GDBPACKETS_H_
