// The gdb remote protocol's framing and commands, over a target made of plain memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/peisim/debug/GdbPackets.h"
#include "tools/peisim/debug/GdbSession.h"
#include "tools/peisim/debug/MemoryTarget.h"

namespace {

using peisim::GdbInput;
using peisim::GdbPacketReader;

// Frames a payload as it stands on the wire: '$', the payload, '#' and the byte sum modulo 256 in
// two lower-case hex digits, so "g" (0x67) becomes "$g#67". It escapes nothing, so a payload with
// special bytes must come already escaped.
std::string Packet(const std::string &payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<uint8_t>(c);
  // Room for '#', two digits and the terminating NUL, and no more; the mask below keeps the sum to
  // two digits.
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
  return "$" + payload + tail;
}

// Every input the stream completes, in order.
std::vector<GdbInput> ReadAll(const std::string &stream) {
  // One reader takes the whole stream, since a packet's state must last from byte to byte. A kNone
  // means that the byte completed nothing, so noise and an unfinished last packet leave no entry.
  GdbPacketReader reader;
  std::vector<GdbInput> inputs;
  for (const char c : stream) {
    GdbInput input = reader.Take(static_cast<uint8_t>(c));
    if (input.kind != GdbInput::Kind::kNone) inputs.push_back(std::move(input));
  }
  return inputs;
}

struct StreamCase {
  const char *name;
  std::string stream;
  std::vector<GdbInput::Kind> kinds;
  // Compared with the first input only; empty means that it is not checked.
  std::string first_payload;
};

TEST(GdbPackets, ReaderSplitsTheStreamAndRefusesBrokenPackets) {
  using K = GdbInput::Kind;
  // One byte more than a payload may have. The good packet after it in the table shows that the
  // reader finds its place again.
  const std::string overlong = Packet(std::string(peisim::kGdbPacketSize + 1, 'a'));
  // 'g' sums to 0x67, so "#00" is well formed but wrong. In the escaped case '}' means that the
  // next byte is XORed with 0x20: '#' (0x23) gives 0x03, and ']' (0x5D) gives '}' itself.
  const StreamCase kCases[] = {
      {"a packet", Packet("qSupported"), {K::kPacket}, "qSupported"},
      {"acks, the interrupt and noise", "+-\x03x" + Packet("?"), {K::kAck, K::kNack, K::kInterrupt, K::kPacket}, ""},
      {"a wrong checksum", "$g#00", {K::kBadPacket}, ""},
      {"a checksum that is not hex", "$g#6z", {K::kBadPacket}, ""},
      {"an escaped byte, '#' among them", Packet("X0,2:}#}]"), {K::kPacket}, std::string("X0,2:\x03}")},
      {"a new packet before the end", "$m0,4" + Packet("g"), {K::kBadPacket, K::kPacket}, ""},
      {"too long a payload", overlong + Packet("g"), {K::kBadPacket, K::kPacket}, ""},
  };
  for (const StreamCase &c : kCases) {
    const std::vector<GdbInput> inputs = ReadAll(c.stream);
    // Must stop the test on a mismatch, as the loop below indexes both lists by the same count.
    ASSERT_EQ(inputs.size(), c.kinds.size()) << c.name;
    for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i].kind, c.kinds[i]) << c.name << " #" << i;
    if (!c.first_payload.empty()) EXPECT_EQ(inputs[0].payload, c.first_payload) << c.name;
  }
}

// What the encoder escapes comes back whole, checksum and all: every byte value.
TEST(GdbPackets, EncodedPayloadsReadBackAsThemselves) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  // The empty payload counts too: it must arrive as one packet, not as nothing. "$#}*" holds the
  // bytes that the protocol gives a meaning of their own.
  for (const std::string &payload : {std::string(), std::string("OK"), std::string("$#}*"), every_byte}) {
    const std::vector<GdbInput> inputs = ReadAll(peisim::EncodeGdbPacket(payload));
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].kind, GdbInput::Kind::kPacket);
    EXPECT_EQ(inputs[0].payload, payload);
  }
}

TEST(GdbPackets, NumbersAndHexParseOnlyWhenWellFormed) {
  EXPECT_EQ(peisim::ParseHex32("10000200"), 0x10000200u);
  EXPECT_EQ(peisim::ParseHex32("0000000010000200"), 0x10000200u);  // gdb's 64-bit padding
  // Nine significant digits do not fit 32 bits; the padded number above passes because its extra
  // digits are zeros.
  EXPECT_FALSE(peisim::ParseHex32("110000200"));
  EXPECT_FALSE(peisim::ParseHex32(""));
  EXPECT_FALSE(peisim::ParseHex32("12g"));
  EXPECT_FALSE(peisim::ParseAddressRange("1000"));
  EXPECT_FALSE(peisim::ParseAddressRange("1000,"));
  EXPECT_EQ(peisim::HexDecode("0aFf"), (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_FALSE(peisim::HexDecode("0a0"));
  EXPECT_FALSE(peisim::HexDecode("0x"));
}

// A target of 16 bytes at 0x1000, whose CS may not change, that logs its breakpoints.
class FakeTarget : public peisim::MemoryTarget {
 public:
  // The byte at 0x1000 + n holds n + 1, which makes the expected reads easy to work out. The last
  // argument is the load address that qOffsets reports.
  FakeTarget() : MemoryTarget(0x1000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0x10000000) {}
  std::vector<std::string> log;

  // Logs before it decides, so a refused address shows in the log as well. Only 0x1004 is
  // accepted.
  bool InsertBreakpoint(uint32_t address) override {
    log.push_back("insert " + std::to_string(address));
    return address == 0x1004;
  }
  bool RemoveBreakpoint(uint32_t address) override {
    log.push_back("remove " + std::to_string(address));
    return true;
  }
  std::string Monitor(std::string_view command) override { return "ran " + std::string(command) + "\n"; }
};

class GdbSessionTest : public testing::Test {
 protected:
  FakeTarget target_;
  // Declared after target_, because members are initialised in that order and the session is built
  // on the target.
  peisim::GdbSession session_{target_};

  std::string Reply(const std::string &packet) {
    const peisim::GdbSession::Answer answer = session_.Handle(packet);
    EXPECT_FALSE(answer.resume) << packet;
    return answer.reply.value_or("<none>");
  }
};

struct ReplyCase {
  const char *packet;
  const char *reply;
};

TEST_F(GdbSessionTest, MemoryOutsideTheTargetsIsAnErrorAndInsideItIsRead) {
  // The cases run in order on one target, so a read sees what the writes before it left:
  // "0102aabb" follows from M1002. A read is cut short at the end of the memory, but must start
  // inside it; a write must fit whole. X carries raw bytes, already unescaped here.
  const ReplyCase kCases[] = {
      {"m1000,4", "01020304"},
      {"m100e,8", "0f10"},  // as far as the memory goes
      {"m0fff,2", "E01"},
      {"mffffffff,10", "E01"},
      {"m1000", "E01"},
      {"m1000,0", ""},
      {"M1002,2:aabb", "OK"},
      {"m1000,4", "0102aabb"},
      {"M100f,2:aabb", "E01"},  // one byte past the end: nothing written
      {"m100f,1", "10"},
      {"M1000,2:aa", "E01"},  // fewer bytes than it says
      {"X1000,2:\x24\x23", "OK"},
      {"m1000,2", "2423"},
      {"X1000,0:", "OK"},
  };
  for (const ReplyCase &c : kCases) EXPECT_EQ(Reply(c.packet), c.reply) << c.packet;
}

TEST_F(GdbSessionTest, RegistersReadAndWriteInGdbsI386Layout) {
  target_.registers.general[0] = 0x12345678;                 // eax
  target_.registers.general[peisim::I386Registers::kEip] = 0x10000230;
  target_.registers.st[7][0] = 0xAB;                          // st7, whose low bytes are MM7
  const std::string all = Reply("g");
  // Two digits a byte: sixteen 4-byte registers, eight 10-byte st registers and eight 4-byte FPU
  // control registers make 176 bytes, 352 digits.
  ASSERT_EQ(all.size(), 2u * (16 * 4 + 8 * 10 + 8 * 4));
  EXPECT_EQ(all.substr(0, 8), "78563412");
  // EIP is register 8, after eight registers of 8 digits each; 0x10000230 reads 30020010 because
  // the bytes go lowest first.
  EXPECT_EQ(all.substr(8 * 8, 8), "30020010");
  EXPECT_EQ(Reply("p8"), "30020010");
  EXPECT_EQ(Reply("p17").substr(0, 2), "ab");  // register 0x17 = st7
  EXPECT_EQ(Reply("p20"), "E01");              // past fop
  EXPECT_EQ(Reply("P0=efbeadde"), "OK");
  EXPECT_EQ(target_.registers.general[0], 0xDEADBEEFu);
  EXPECT_EQ(Reply("Pa=23000000"), "E01");  // cs: the target refuses
  EXPECT_EQ(Reply("P0=ef"), "E01");        // the wrong size
  // Writing back the block read earlier undoes the change to eax, and passes although it includes
  // CS, whose value in it is the current one.
  EXPECT_EQ(Reply("G" + all), "OK");
  EXPECT_EQ(target_.registers.general[0], 0x12345678u);
  EXPECT_EQ(Reply("G" + all.substr(2)), "E01");
}

TEST_F(GdbSessionTest, BreakpointsGoToTheTargetAndWatchpointsAreNotOffered) {
  EXPECT_EQ(Reply("Z0,1004,1"), "OK");
  EXPECT_EQ(Reply("Z1,1004,1"), "OK");
  EXPECT_EQ(Reply("Z0,2000,1"), "E01");
  EXPECT_EQ(Reply("z0,1004,1"), "OK");
  EXPECT_EQ(Reply("Z2,1004,4"), "");
  EXPECT_EQ(Reply("Z0,zz,1"), "E01");
  // Z0 and Z1 reach the target by the same call. The watchpoint and the malformed address must not
  // reach it, so four entries remain for six packets; the log is in decimal, 0x1004 being 4100.
  EXPECT_EQ(target_.log, (std::vector<std::string>{"insert 4100", "insert 4100", "insert 8192", "remove 4100"}));
}

TEST_F(GdbSessionTest, QueriesGiveTheLoadAddressTheTargetAndTheMonitor) {
  EXPECT_EQ(Reply("qOffsets"), "Text=10000000;Data=10000000;Bss=10000000");
  EXPECT_NE(Reply("qSupported:swbreak+").find("qXfer:features:read+"), std::string::npos);
  // The description comes in pieces, the last marked 'l'.
  std::string xml;
  // Each piece is a marker and up to 0x100 bytes of text, so the offset moves on by the piece's
  // size less one. An error reply fails the check for 'm' and ends the loop.
  for (unsigned offset = 0;;) {
    char packet[64];
    std::snprintf(packet, sizeof packet, "qXfer:features:read:target.xml:%x,100", offset);
    const std::string piece = Reply(packet);
    // Guards the substr and the size less one below, neither of which works on an empty piece.
    ASSERT_FALSE(piece.empty());
    xml += piece.substr(1);
    offset += static_cast<unsigned>(piece.size() - 1);
    if (piece[0] == 'l') break;
    ASSERT_EQ(piece[0], 'm');
  }
  EXPECT_NE(xml.find("<reg name=\"st7\""), std::string::npos);
  EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");
  // Both ways are hex: the command is decoded before the target runs it, and its output is encoded
  // for the reply.
  EXPECT_EQ(Reply("qRcmd," + peisim::HexEncode(std::string_view("cmos"))), peisim::HexEncode(std::string_view("ran cmos\n")));
  EXPECT_EQ(Reply("qRcmd,zz"), "E01");
  EXPECT_EQ(Reply("vMustReplyEmpty"), "");
}

TEST_F(GdbSessionTest, ResumesSayHowAndMayMoveThePcFirst) {
  struct Case {
    const char *packet;
    peisim::Resume resume;
    uint32_t eip;
  };
  // The cases share one target, so the PC stays where the last one put it: the detach expects the
  // address given to C. In "C0b;10000250" the signal comes first and the address after the
  // semicolon.
  const Case kCases[] = {{"c", peisim::Resume::kContinue, 0}, {"s", peisim::Resume::kStep, 0},
                         {"s10000240", peisim::Resume::kStep, 0x10000240},
                         {"C0b;10000250", peisim::Resume::kContinue, 0x10000250},
                         {"D", peisim::Resume::kDetach, 0x10000250}};
  for (const Case &c : kCases) {
    const peisim::GdbSession::Answer answer = session_.Handle(c.packet);
    ASSERT_TRUE(answer.resume) << c.packet;
    EXPECT_EQ(*answer.resume, c.resume) << c.packet;
    EXPECT_EQ(target_.registers.general[peisim::I386Registers::kEip], c.eip) << c.packet;
  }
  // An address that does not parse is an error and must not resume; Reply checks both.
  EXPECT_EQ(Reply("czz"), "E01");
  // "?" repeats the stop reply set last. Signal 11 is written in hex, as 0b.
  session_.set_stop_reply(peisim::GdbSession::StopReply(11, false));
  EXPECT_EQ(Reply("?"), "T0bthread:1;");
  EXPECT_EQ(peisim::GdbSession::StopReply(5, true), "T05thread:1;swbreak:;");
}

}  // namespace
