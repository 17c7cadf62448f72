/*
 * Answers gdb's packets about a stopped target, reaching registers, memory and breakpoints through
 * target_. Handle picks the helper by the packet's first letter and returns an optional reply and
 * an optional resume; the connection sends the reply first and then acts on the resume. Registers
 * travel as one flat byte image, which the register packets encode, slice or patch, so its layout,
 * SlotOfRegister and the target description must agree. An empty reply tells gdb that a request is
 * not supported, "E01" that it failed.
 */
#include "tools/peisim/debug/GdbSession.h"

#include <cstdio>
#include <cstring>

#include "tools/peisim/debug/GdbPackets.h"

namespace peisim {
namespace {

// The target as gdb is told it: a 32-bit x86 with the core registers alone, so that the
// 'g' packet's layout never depends on what gdb guesses of the operating system.
constexpr std::string_view kTargetXml =
    R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>i386</architecture>
  <feature name="org.gnu.gdb.i386.core">
    <flags id="i386_eflags" size="4">
      <field name="CF" start="0" end="0"/><field name="" start="1" end="1"/>
      <field name="PF" start="2" end="2"/><field name="AF" start="4" end="4"/>
      <field name="ZF" start="6" end="6"/><field name="SF" start="7" end="7"/>
      <field name="TF" start="8" end="8"/><field name="IF" start="9" end="9"/>
      <field name="DF" start="10" end="10"/><field name="OF" start="11" end="11"/>
      <field name="NT" start="14" end="14"/><field name="RF" start="16" end="16"/>
      <field name="VM" start="17" end="17"/><field name="AC" start="18" end="18"/>
      <field name="VIF" start="19" end="19"/><field name="VIP" start="20" end="20"/>
      <field name="ID" start="21" end="21"/>
    </flags>
    <reg name="eax" bitsize="32" type="int32" regnum="0"/>
    <reg name="ecx" bitsize="32" type="int32"/>
    <reg name="edx" bitsize="32" type="int32"/>
    <reg name="ebx" bitsize="32" type="int32"/>
    <reg name="esp" bitsize="32" type="data_ptr"/>
    <reg name="ebp" bitsize="32" type="data_ptr"/>
    <reg name="esi" bitsize="32" type="int32"/>
    <reg name="edi" bitsize="32" type="int32"/>
    <reg name="eip" bitsize="32" type="code_ptr"/>
    <reg name="eflags" bitsize="32" type="i386_eflags"/>
    <reg name="cs" bitsize="32" type="int32"/>
    <reg name="ss" bitsize="32" type="int32"/>
    <reg name="ds" bitsize="32" type="int32"/>
    <reg name="es" bitsize="32" type="int32"/>
    <reg name="fs" bitsize="32" type="int32"/>
    <reg name="gs" bitsize="32" type="int32"/>
    <reg name="st0" bitsize="80" type="i387_ext"/>
    <reg name="st1" bitsize="80" type="i387_ext"/>
    <reg name="st2" bitsize="80" type="i387_ext"/>
    <reg name="st3" bitsize="80" type="i387_ext"/>
    <reg name="st4" bitsize="80" type="i387_ext"/>
    <reg name="st5" bitsize="80" type="i387_ext"/>
    <reg name="st6" bitsize="80" type="i387_ext"/>
    <reg name="st7" bitsize="80" type="i387_ext"/>
    <reg name="fctrl" bitsize="32" type="int" group="float"/>
    <reg name="fstat" bitsize="32" type="int" group="float"/>
    <reg name="ftag" bitsize="32" type="int" group="float"/>
    <reg name="fiseg" bitsize="32" type="int" group="float"/>
    <reg name="fioff" bitsize="32" type="int" group="float"/>
    <reg name="foseg" bitsize="32" type="int" group="float"/>
    <reg name="fooff" bitsize="32" type="int" group="float"/>
    <reg name="fop" bitsize="32" type="int" group="float"/>
  </feature>
</target>
)";

constexpr size_t kRegisterBytes = I386Registers::kGeneral * 4 + 8 * 10 + 8 * 4;

// The offsets follow from the sizes: 16 * 4 = 64 and 64 + 8 * 10 = 144. They are written out here,
// in FromBytes and in SlotOfRegister, so a changed register count means changing all three. Values
// keep the host's byte order, which on an x86 host is the little-endian order gdb expects for
// i386.
void ToBytes(const I386Registers &registers, uint8_t *bytes) {
  std::memcpy(bytes, registers.general, sizeof registers.general);
  std::memcpy(bytes + 64, registers.st, sizeof registers.st);
  std::memcpy(bytes + 144, registers.control, sizeof registers.control);
}

void FromBytes(const uint8_t *bytes, I386Registers &registers) {
  std::memcpy(registers.general, bytes, sizeof registers.general);
  std::memcpy(registers.st, bytes + 64, sizeof registers.st);
  std::memcpy(registers.control, bytes + 144, sizeof registers.control);
}

constexpr std::string_view kError = "E01";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

// Numbers count in the order of the target description: eax is 0, eip 8, st0 16 and fctrl 24. So
// st1, number 17, gets offset 64 + 1 * 10 = 74 and size 10. Size 0 marks a number that does not
// exist, and callers must test it before using the offset.
RegisterSlot SlotOfRegister(unsigned number) {
  if (number < I386Registers::kFirstSt) return {number * 4, 4};
  if (number < I386Registers::kFirstControl) return {64 + (number - I386Registers::kFirstSt) * 10, 10};
  if (number < I386Registers::kCount) return {144 + (number - I386Registers::kFirstControl) * 4, 4};
  return {0, 0};
}

// The thread is always 1, as in the thread queries. The mask keeps the signal to two digits:
// signal 5 at a breakpoint gives "T05thread:1;swbreak:;".
std::string GdbSession::StopReply(int signal, bool breakpoint) {
  char reply[32];
  std::snprintf(reply, sizeof reply, "T%02xthread:1;%s", signal & 0xFF, breakpoint ? "swbreak:;" : "");
  return reply;
}

GdbSession::Answer GdbSession::Handle(std::string_view packet) {
  if (packet.empty()) return {std::string(), std::nullopt};
  const std::string_view rest = packet.substr(1);
  switch (packet[0]) {
    case '?': return {stop_reply_, std::nullopt};
    case 'g': return {Registers(), std::nullopt};
    case 'G': return {WriteAllRegisters(rest), std::nullopt};
    case 'p': return {ReadRegister(rest), std::nullopt};
    case 'P': return {WriteRegister(rest), std::nullopt};
    case 'm': return {ReadMemory(rest), std::nullopt};
    case 'M': return {WriteMemoryHex(rest), std::nullopt};
    case 'X': return {WriteMemoryBinary(rest), std::nullopt};
    case 'Z': return {Breakpoint(rest, true), std::nullopt};
    case 'z': return {Breakpoint(rest, false), std::nullopt};
    case 'q': return {Query(packet), std::nullopt};
    case 'H': return {"OK", std::nullopt};  // one thread: every thread is it
    case 'T': return {rest == "1" ? "OK" : std::string(kError), std::nullopt};
    case 'D': return {"OK", Resume::kDetach};
    case 'k': return {std::nullopt, Resume::kDetach};
    case 'c':
    case 'C':
    case 's':
    case 'S': {
      std::string reply;
      std::optional<Resume> resume = ResumeOf(packet, reply);
      // A bad address leaves the target stopped: the error goes out and no resume is returned. A
      // good resume gets no reply now, since gdb takes the next stop reply as the answer.
      if (!resume) return {reply, std::nullopt};
      return {std::nullopt, resume};
    }
    // QStartNoAckMode ends here too, so the acknowledgements that GdbConnection::Send waits for
    // stay on.
    default: return {std::string(), std::nullopt};  // not supported: gdb does without
  }
}

std::string GdbSession::Registers() {
  uint8_t bytes[kRegisterBytes];
  ToBytes(target_.ReadRegisters(), bytes);
  return HexEncode(bytes, sizeof bytes);
}

std::string GdbSession::WriteAllRegisters(std::string_view hex) {
  const std::optional<std::vector<uint8_t>> bytes = HexDecode(hex);
  // Only the full set is taken, 176 bytes or 352 digits, since FromBytes reads that many without
  // checking.
  if (!bytes || bytes->size() != kRegisterBytes) return std::string(kError);
  I386Registers registers;
  FromBytes(bytes->data(), registers);
  return target_.WriteRegisters(registers).empty() ? "OK" : std::string(kError);
}

// The number is hex: "11" is 17, st1, answered with the 20 digits of the 10 bytes at offset 74.
std::string GdbSession::ReadRegister(std::string_view number) {
  const std::optional<uint32_t> n = ParseHex32(number);
  if (!n) return std::string(kError);
  const RegisterSlot slot = SlotOfRegister(*n);
  if (slot.size == 0) return std::string(kError);
  uint8_t bytes[kRegisterBytes];
  ToBytes(target_.ReadRegisters(), bytes);
  return HexEncode(bytes + slot.offset, slot.size);
}

// Reads the whole set, replaces one slot and writes the set back, so the other registers keep
// their values. In "8=00104000" register 8 is eip and the digits are in memory order, giving
// 0x00401000.
std::string GdbSession::WriteRegister(std::string_view assignment) {
  const size_t equals = assignment.find('=');
  if (equals == std::string_view::npos) return std::string(kError);
  const std::optional<uint32_t> n = ParseHex32(assignment.substr(0, equals));
  const std::optional<std::vector<uint8_t>> value = HexDecode(assignment.substr(equals + 1));
  if (!n || !value) return std::string(kError);
  const RegisterSlot slot = SlotOfRegister(*n);
  // A shorter value would make the memcpy below read past its end.
  if (slot.size == 0 || value->size() != slot.size) return std::string(kError);
  uint8_t bytes[kRegisterBytes];
  ToBytes(target_.ReadRegisters(), bytes);
  std::memcpy(bytes + slot.offset, value->data(), slot.size);
  I386Registers registers;
  FromBytes(bytes, registers);
  return target_.WriteRegisters(registers).empty() ? "OK" : std::string(kError);
}

std::string GdbSession::ReadMemory(std::string_view range) {
  const std::optional<AddressRange> r = ParseAddressRange(range);
  if (!r) return std::string(kError);
  // The reply carries two digits a byte within the packet size gdb was told.
  const uint32_t length = r->length < kGdbPacketSize / 2 ? r->length : kGdbPacketSize / 2;
  if (length == 0) return "";
  // A request for more than 2048 bytes has been cut to that, which the protocol allows; gdb asks
  // again for the rest. An empty result is taken as a failed read.
  const std::vector<uint8_t> bytes = target_.ReadMemory(r->address, length);
  if (bytes.empty()) return std::string(kError);
  return HexEncode(bytes.data(), bytes.size());
}

// "401000,2:9090" writes the bytes 90 90 at 0x401000. The length must equal the number of bytes
// decoded, so a packet whose two parts disagree writes nothing.
std::string GdbSession::WriteMemoryHex(std::string_view packet) {
  const size_t colon = packet.find(':');
  if (colon == std::string_view::npos) return std::string(kError);
  const std::optional<AddressRange> r = ParseAddressRange(packet.substr(0, colon));
  const std::optional<std::vector<uint8_t>> bytes = HexDecode(packet.substr(colon + 1));
  if (!r || !bytes || bytes->size() != r->length) return std::string(kError);
  if (bytes->empty()) return "OK";
  return target_.WriteMemory(r->address, *bytes) ? "OK" : std::string(kError);
}

// The data is raw: the packet reader has already undone the escapes, so its size can be compared
// with the length directly. It may contain ':' itself, which is why the first colon is the
// separator.
std::string GdbSession::WriteMemoryBinary(std::string_view packet) {
  const size_t colon = packet.find(':');
  if (colon == std::string_view::npos) return std::string(kError);
  const std::optional<AddressRange> r = ParseAddressRange(packet.substr(0, colon));
  const std::string_view data = packet.substr(colon + 1);
  if (!r || data.size() != r->length) return std::string(kError);
  if (data.empty()) return "OK";  // gdb's probe of the packet
  return target_.WriteMemory(r->address, std::vector<uint8_t>(data.begin(), data.end())) ? "OK"
                                                                                          : std::string(kError);
}

// Z0 and Z1 (software and hardware breakpoints) are both breakpoints in the image's code;
// watchpoints are not offered.
std::string GdbSession::Breakpoint(std::string_view packet, bool insert) {
  if (packet.size() < 2 || (packet[0] != '0' && packet[0] != '1') || packet[1] != ',') return "";
  std::string_view range = packet.substr(2);
  // Conditions gdb appends after the kind (";X...") are not taken up.
  range = range.substr(0, range.find(';'));
  // The field after the address is gdb's breakpoint kind, not a length; it has to parse but is
  // otherwise ignored. "0,401000,1" names a breakpoint at 0x401000.
  const std::optional<AddressRange> r = ParseAddressRange(range);
  if (!r) return std::string(kError);
  const bool done = insert ? target_.InsertBreakpoint(r->address) : target_.RemoveBreakpoint(r->address);
  return done ? "OK" : std::string(kError);
}

std::string GdbSession::Query(std::string_view packet) {
  if (StartsWith(packet, "qSupported")) {
    return "PacketSize=" + std::to_string(kGdbPacketSize) + ";qXfer:features:read+;swbreak+;hwbreak+";
  }
  // 1 says that gdb attached to something already running, so on quitting it detaches rather than
  // kills.
  if (packet == "qAttached") return "1";
  if (packet == "qC") return "QC1";
  // The thread list takes two steps: "m1" names thread 1 and "l" ends the list.
  if (packet == "qfThreadInfo") return "m1";
  if (packet == "qsThreadInfo") return "l";
  if (packet == "qOffsets") {
    char reply[48];
    // One offset serves all three sections: 0x10000 gives "Text=10000;Data=10000;Bss=10000". With
    // eight digits each the reply is 40 characters, within the buffer.
    const unsigned offset = target_.LoadOffset();
    std::snprintf(reply, sizeof reply, "Text=%x;Data=%x;Bss=%x", offset, offset, offset);
    return reply;
  }
  constexpr std::string_view kFeatures = "qXfer:features:read:target.xml:";
  if (StartsWith(packet, kFeatures)) {
    const std::optional<AddressRange> r = ParseAddressRange(packet.substr(kFeatures.size()));
    if (!r) return std::string(kError);
    // The range here is an offset into the XML and a length. At the end nothing is left to send,
    // and beyond it substr would throw.
    if (r->address >= kTargetXml.size()) return "l";
    // One character is kept for the leading letter: "m" when more follows, "l" when this piece
    // reaches the end.
    const std::string_view piece = kTargetXml.substr(r->address, r->length < kGdbPacketSize - 1 ? r->length : kGdbPacketSize - 1);
    return (r->address + piece.size() >= kTargetXml.size() ? "l" : "m") + std::string(piece);
  }
  if (StartsWith(packet, "qXfer:")) return "E00";  // no other object to transfer
  constexpr std::string_view kMonitor = "qRcmd,";
  if (StartsWith(packet, kMonitor)) {
    const std::optional<std::vector<uint8_t>> command = HexDecode(packet.substr(kMonitor.size()));
    if (!command) return std::string(kError);
    const std::string output = target_.Monitor(std::string_view(reinterpret_cast<const char *>(command->data()), command->size()));
    // Empty output becomes OK, since an empty reply would say that monitor commands are not
    // supported. "hi" goes back as 6869.
    return output.empty() ? "OK" : HexEncode(output);
  }
  return "";
}

// "c[ADDR]" and "s[ADDR]" resume where they are or at ADDR; "C SIG[;ADDR]" and "S ..."
// the same, the signal dropped: a fault's signal ends the boot whatever gdb says.
std::optional<Resume> GdbSession::ResumeOf(std::string_view packet, std::string &reply) {
  const Resume resume = packet[0] == 'c' || packet[0] == 'C' ? Resume::kContinue : Resume::kStep;
  std::string_view address = packet.substr(1);
  if (packet[0] == 'C' || packet[0] == 'S') {
    // "C0b;401000" leaves 401000 as the address; "C0b" has none and resumes where the target is.
    const size_t semicolon = address.find(';');
    address = semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
  }
  if (!address.empty()) {
    const std::optional<uint32_t> eip = ParseHex32(address);
    if (!eip) {
      reply = std::string(kError);
      return std::nullopt;
    }
    // The new eip is written before the resume is returned; if the write is refused, gdb gets an
    // error and the target stays stopped.
    I386Registers registers = target_.ReadRegisters();
    registers.general[I386Registers::kEip] = *eip;
    if (!target_.WriteRegisters(registers).empty()) {
      reply = std::string(kError);
      return std::nullopt;
    }
  }
  return resume;
}

}  // namespace peisim
