/*
 * Turns gdb's byte stream into packets and payloads into packets for gdb, and parses the hex
 * fields inside them. The reader is a state machine that keeps its place between calls, so a
 * packet may be spread over several reads. Both directions sum the bytes as they stand on the
 * wire, escapes included, modulo 256.
 */
#include "tools/peisim/debug/GdbPackets.h"

#include "sim/support/Bytes.h"

namespace peisim {
namespace {

constexpr uint8_t kInterruptByte = 0x03;
constexpr uint8_t kEscapeByte = '}';
constexpr uint8_t kEscapeXor = 0x20;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

// A '$' starts a packet, '#' ends its payload and two hex digits close it, after which the reader
// is idle again. Between packets '+', '-' and 0x03 have their own meaning; inside a payload they
// are ordinary data.
GdbInput GdbPacketReader::Take(uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == '$') {
        state_ = State::kPayload;
        payload_.clear();
        sum_ = 0;
        broken_ = false;
        return {};
      }
      if (byte == kInterruptByte) return {GdbInput::Kind::kInterrupt, {}};
      if (byte == '+') return {GdbInput::Kind::kAck, {}};
      if (byte == '-') return {GdbInput::Kind::kNack, {}};
      return {};  // noise between packets
    case State::kEscape:
      // The byte after the escape is data, whatever it is ('#' is 0x03 escaped).
      sum_ = static_cast<uint8_t>(sum_ + byte);
      state_ = State::kPayload;
      Append(static_cast<uint8_t>(byte ^ kEscapeXor));
      return {};
    case State::kPayload:
      if (byte == '#') {
        state_ = State::kChecksum1;
        return {};
      }
      if (byte == '$') {  // a new packet: the one before it is lost
        payload_.clear();
        sum_ = 0;
        broken_ = false;
        return {GdbInput::Kind::kBadPacket, {}};
      }
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (byte == kEscapeByte) {
        state_ = State::kEscape;
      } else {
        Append(byte);
      }
      return {};
    case State::kChecksum1: {
      const int digit = HexDigit(static_cast<char>(byte));
      // A bad digit is remembered rather than reported now, so the second checksum character is
      // still consumed as part of this packet.
      if (digit < 0) broken_ = true;
      expected_ = static_cast<uint8_t>((digit < 0 ? 0 : digit) << 4);
      state_ = State::kChecksum2;
      return {};
    }
    case State::kChecksum2: {
      const int digit = HexDigit(static_cast<char>(byte));
      if (digit < 0) broken_ = true;
      expected_ = static_cast<uint8_t>(expected_ | (digit < 0 ? 0 : digit));
      state_ = State::kIdle;
      if (broken_ || expected_ != sum_) return {GdbInput::Kind::kBadPacket, {}};
      GdbInput packet{GdbInput::Kind::kPacket, std::move(payload_)};
      // A moved-from string has an unspecified value, so it is cleared.
      payload_.clear();
      return packet;
    }
  }
  return {};
}

void GdbPacketReader::Append(uint8_t byte) {
  if (payload_.size() < kGdbPacketSize) {
    payload_.push_back(static_cast<char>(byte));
  } else {
    // The rest of an overlong payload is still read and summed, to find its end; broken_ then
    // makes it a kBadPacket.
    broken_ = true;
  }
}

std::string EncodeGdbPacket(std::string_view payload) {
  std::string packet = "$";
  uint8_t sum = 0;
  for (const char c : payload) {
    const auto byte = static_cast<uint8_t>(c);
    // '*' is escaped because gdb reads it in a reply as run-length encoding.
    if (byte == '$' || byte == '#' || byte == kEscapeByte || byte == '*') {
      packet.push_back(static_cast<char>(kEscapeByte));
      packet.push_back(static_cast<char>(byte ^ kEscapeXor));
      sum = static_cast<uint8_t>(sum + kEscapeByte + (byte ^ kEscapeXor));
    } else {
      packet.push_back(c);
      sum = static_cast<uint8_t>(sum + byte);
    }
  }
  // The sum goes out as two lower-case digits: "OK" gives 0x4F + 0x4B = 0x9A, so the packet is
  // $OK#9a.
  packet.push_back('#');
  packet.push_back(kDigits[sum >> 4]);
  packet.push_back(kDigits[sum & 0xF]);
  return packet;
}

std::string HexEncode(const void *bytes, size_t size) { return sim::ToHex(static_cast<const uint8_t *>(bytes), size); }

std::string HexEncode(std::string_view text) { return HexEncode(text.data(), text.size()); }

std::optional<std::vector<uint8_t>> HexDecode(std::string_view hex) { return sim::FromHex(hex); }

std::optional<uint32_t> ParseHex32(std::string_view hex) {
  // gdb may pad a number with zeros to the width of its own addresses.
  while (hex.size() > 8 && hex.front() == '0') hex.remove_prefix(1);
  // With the padding gone, 0000000000401000 passes as 00401000 while 100000000 is refused, so the
  // shift below cannot lose digits.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : hex) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const size_t comma = text.find(',');
  // A second comma would fall in the length and fail there as a bad digit.
  if (comma == std::string_view::npos) return std::nullopt;
  const std::optional<uint32_t> address = ParseHex32(text.substr(0, comma));
  const std::optional<uint32_t> length = ParseHex32(text.substr(comma + 1));
  if (!address || !length) return std::nullopt;
  return AddressRange{*address, *length};
}

}  // namespace peisim
