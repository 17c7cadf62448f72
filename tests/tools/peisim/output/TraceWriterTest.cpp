// The trace's lines, built without a document: each field as its type says, and text from the
// module (names, errors) escaped as JSON needs, or refused when it is not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>
#include <stdexcept>
#include <string>

#include "module/entry/Guids.h"
#include "sim/oracle/ModuleFacts.h"
#include "sim/support/Bytes.h"
#include "sim/trace/Trace.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/output/TraceWriter.h"

namespace {

using sim::EventKind;

// Checks the trace's lines against text written out by hand and against a JSON document built
// field by field from the same event, then checks when the file writer puts gathered lines in the
// file. In each case an event is recorded into a sim::Trace after BeginBoot, which sets the boot
// number and the clock, and trace.back() is formatted. The reference fixture keeps one trace and
// clock through a test, so sequence numbers run on from check to check; this does no harm, as both
// texts come from the same event.
const uint8_t kBytes[] = {0x00, 0x7F, 0xFF};
// Has no entry in the table of named GUIDs, so it is written in its canonical form. The first two
// bytes of the last member make the fourth group, 0102, and the other six make the fifth.
const EFI_GUID kUnnamed = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
// One GUID with a name and one without, so that a list must hold both forms side by side.
const EFI_GUID kTwo[] = {gBootFlagHobGuid, kUnnamed};
constexpr const char *kUnnamedText = "12345678-9ABC-DEF0-0102-030405060708";

struct LineCase {
  const char *name;
  EventKind kind;
  sim::EventFields fields;
  std::string line;  // after {"seq":1,"boot":2,"t_us":0,
};

// Numbers come out in decimal, so 0x80000007 is 2147483655 and offset 0xAC is 172. A key code
// prints as four characters only if all are printable: 0x22410A7F holds the bytes 0x0A and 0x7F
// and stays in hex. A failed read leaves out the fields it has no value for, and a locate without
// a GUID writes the text NULL. For entry_return the second number says whether the first is a
// stack figure: {0, 0} gives no stack field and {0, 1} gives "stack":0.
const LineCase kLines[] = {
    {"KeyWrite", EventKind::kKeyWrite, {.numbers = {sim::KeyCode("SIPB"), 3}, .data = kBytes},
     R"("ev":"key.write","key":"SIPB","size":3,"data":"007fff","status":0})"},
    {"KeyNotPrintable", EventKind::kKeyWrite, {.numbers = {0x22410A7F, 1}, .data = {kBytes, 1}},
     R"("ev":"key.write","key":"0x22410A7F","size":1,"data":"00","status":0})"},
    {"NameWithBackslashAndTab", EventKind::kVarSet,
     {.status = 0x80000007, .numbers = {7, 2}, .data = {kBytes, 2}, .text = "a\\b\tc", .guids = {&kUnnamed, 1}},
     std::string(R"("ev":"var.set","name":"a\\b\tc","guid":")") + kUnnamedText +
         R"(","attributes":7,"size":2,"data":"007f","status":2147483655})"},
    {"NameWithQuoteControlAndDel", EventKind::kVarGet,
     {.status = 0x8000000E, .numbers = {0, 4}, .text = "\"\x01\x7f", .guids = {&gBootFlagHobGuid, 1}},
     "\"ev\":\"var.get\",\"name\":\"\\\"\\u0001\x7f\",\"guid\":\"gBootFlagHobGuid\",\"size\":4,"
     "\"status\":2147483662}"},
    {"NameInUtf8", EventKind::kVarGet,
     {.numbers = {0, 1}, .data = {kBytes, 1}, .text = "Caf\xc3\xa9", .guids = {&kUnnamed, 1}},
     std::string(R"("ev":"var.get","name":"Café","guid":")") + kUnnamedText +
         R"(","size":1,"status":0,"data":"00"})"},
    {"FailedReadHasNoData", EventKind::kCmosRead, {.status = 0x8000000E, .numbers = {0xAC, 1}},
     R"("ev":"cmos.read","offset":172,"size":1,"status":2147483662})"},
    {"LocateWithoutGuid", EventKind::kLocatePpi, {.status = 0x80000002, .numbers = {3}},
     R"("ev":"LocatePpi","guid":"NULL","instance":3,"status":2147483650})"},
    {"GuidList", EventKind::kInstallPpi, {.guids = kTwo},
     std::string(R"("ev":"InstallPpi","guids":["gBootFlagHobGuid",")") + kUnnamedText + R"("],"status":0})"},
    {"Pulse", EventKind::kPulse, {.numbers = {1, 500, 0xFFFFFFFF}}, R"("ev":"pulse","args":[1,500,4294967295]})"},
    {"MmioValueIsTheThirdNumber", EventKind::kMmioRead, {.numbers = {0xFED1F410, 8, 0xFF}},
     R"("ev":"mmio.read","addr":4275172368,"width":8,"value":255})"},
    {"FailedGetBootModeHasNoValue", EventKind::kGetBootMode, {.status = 0x80000007, .numbers = {5}},
     R"("ev":"GetBootMode","status":2147483655})"},
    {"ReturnWithoutStack", EventKind::kEntryReturn, {.numbers = {0, 0}}, R"("ev":"entry_return","status":0})"},
    {"ReturnWithStack", EventKind::kEntryReturn, {.numbers = {0, 1}},
     R"("ev":"entry_return","status":0,"stack":0})"},
};

class TraceWriterLine : public ::testing::TestWithParam<LineCase> {};

// Takes one event through the three ways to its text: TraceLine without a line end,
// AppendTraceLine with one, and the parsed document.
TEST_P(TraceWriterLine, TraceWriter_WritesEachFieldAsItsTypeSays) {
  sim::Trace trace;
  trace.BeginBoot(2, nullptr);
  trace.Record(GetParam().kind, GetParam().fields);
  const std::string line = R"({"seq":1,"boot":2,"t_us":0,)" + GetParam().line;
  EXPECT_EQ(peisim::TraceLine(trace.back()), line);
  sim::AppendBuffer<char> appended;
  // Seven bytes, without the literal's terminating zero. They stand for an earlier line, and show
  // that the writer appends and leaves what is already in the buffer alone.
  std::memcpy(appended.Extend(7), "before\n", 7);
  peisim::AppendTraceLine(trace.back(), appended);
  EXPECT_EQ(std::string(appended.data(), appended.size()), "before\n" + line + "\n");
  // dump() gives back the same order of fields only if the document keeps its keys as inserted; a
  // sorted one would put "boot" before "seq".
  EXPECT_EQ(peisim::TraceEventJson(trace.back()).dump(), line) << "the line reads back as itself";
}

// GoogleTest takes only letters, digits and underscores in these names and needs them unique,
// which a new row's name must keep to.
INSTANTIATE_TEST_SUITE_P(Events, TraceWriterLine, ::testing::ValuesIn(kLines),
                         [](const auto &info) { return std::string(info.param.name); });

// The byte 0xFF occurs in no UTF-8 sequence. The exception is the one nlohmann-json's own dump()
// throws for such text, so a caller handles both alike.
TEST(TraceWriter, TextNotUtf8IsRefused) {
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  trace.Record(EventKind::kVarGet, {.status = 0x8000000E, .text = "\xff", .guids = {&kUnnamed, 1}});
  EXPECT_THROW(peisim::TraceLine(trace.back()), peisim::Json::type_error);
}

TEST(TraceWriter, BootEndWritesItsErrorAndTheMachineAfterTheBoot) {
  sim::MachineState machine;
  machine.cmos[0xAC] = 2;
  machine.keys["SIP "] = {0x10};
  // Added after "SIP " but expected before it: the line lists keys in sorted order, not in the
  // order they were set. The quote and the backslash must be escaped in a key as in a value.
  machine.keys["Q\"Q\\"] = {};
  machine.variables.push_back({u"Caf\u00e9", kUnnamed, 6, {1, 2}});
  machine.buc = 1;
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  const uint8_t hob_data[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const sim::TraceHob hobs[] = {{gBootFlagHobGuid, hob_data}, {kUnnamed, {}}};
  trace.RecordBootEnd(sim::BootHow::kFault, "crash: \"x\"\n", 0x20, 0xFFFFFFFF, kTwo, hobs, machine);

  std::string cmos(512, '0');
  // Each CMOS byte takes two hex digits, so byte 0xAC (172) is at digits 344 and 345, and its
  // value 02 changes only the second.
  cmos[2 * 0xAC + 1] = '2';
  const std::string unnamed = std::string("\"") + kUnnamedText + "\"";
  const std::string line =
      R"({"seq":1,"boot":1,"t_us":0,"ev":"boot_end","how":"fault","error":"crash: \"x\"\n","state":{)"
      R"("boot_mode":32,"cmos":")" + cmos + R"(","keys":{"Q\"Q\\":"","SIP ":"10"},)"
      R"("variables":[{"name":"Café","guid":)" + unnamed + R"(,"attributes":6,"data":"0102"}],)"
      R"("hobs":[{"guid":"gBootFlagHobGuid","data":"0001020304050607"},{"guid":)" + unnamed + R"(,"data":""}],)"
      R"("installed":["gBootFlagHobGuid",)" + unnamed + R"(],"buc":1,"settings_field":4294967295,"t_us":0}})";
  EXPECT_EQ(peisim::TraceLine(trace.back()), line);
}

// Every kind of event with edge values, against the document nlohmann-json makes of it
// field by field: the writer's bytes must be the ones dump() writes (keys in the table's
// order, numbers, hex, GUID names and canonical forms, every byte of text escaped alike),
// and text nlohmann-json refuses the writer refuses, adding nothing.
class TraceWriterReference : public ::testing::Test {
 protected:
  // The document of `e`, built from its typed fields.
  static peisim::Json Reference(const sim::TraceEvent &e) {
    peisim::Json line = {{"seq", e.seq()}, {"boot", e.boot()}, {"t_us", e.t_us()}, {"ev", e.ev()}};
    for (const sim::FieldUse &use : sim::Info(e.kind()).fields()) {
      // Must come before the lookup below, because operator[] adds the key: a field the event does
      // not carry would appear as null.
      if (!e.carries(use)) continue;
      peisim::Json &value = line[sim::FieldName(use.field)];
      switch (sim::Info(use.field).type) {
        case sim::FieldType::kNumber: value = e.number(use.number); break;
        case sim::FieldType::kStatus: value = e.status(); break;
        case sim::FieldType::kGuid: value = e.guid() ? Name(*e.guid()) : "NULL"; break;
        case sim::FieldType::kGuidList: value = Names(e.guids()); break;
        case sim::FieldType::kBytes: value = Hex(e.data()); break;
        case sim::FieldType::kKey: value = e.key(); break;
        case sim::FieldType::kText: value = std::string(e.name()); break;
        // The braces make a JSON array of the three numbers, in the order the event stores them.
        case sim::FieldType::kNumbers: value = {e.number(0), e.number(1), e.number(2)}; break;
        case sim::FieldType::kHow: value = sim::BootHowName(e.how()); break;
        case sim::FieldType::kState: value = State(e.state()); break;
      }
    }
    return line;
  }

  // Records `kind` with `fields` and checks its line against the reference.
  void Check(EventKind kind, const sim::EventFields &fields, const std::string &what) {
    // The trace is the fixture's own, so each check moves the sequence number on by one.
    trace.Record(kind, fields);
    Compare(trace.back(), std::string(sim::EventName(kind)) + " with " + what);
  }

  void Compare(const sim::TraceEvent &event, const std::string &what) {
    ++compared;
    sim::AppendBuffer<char> out;
    // Two bytes already in the buffer, so that a writer that overwrites, or takes back too much
    // after a refusal, is caught.
    std::memcpy(out.Extend(2), "x\n", 2);
    std::string expected;
    try {
      // The reference decides which path is right: if its dump() refuses the text, the writer must
      // throw the same type and leave the buffer at its two bytes; otherwise both texts must be
      // equal.
      expected = Reference(event).dump();
    } catch (const peisim::Json::type_error &e) {
      EXPECT_THROW(peisim::AppendTraceLine(event, out), peisim::Json::type_error) << what;
      EXPECT_EQ(std::string(out.data(), out.size()), "x\n") << what << ": nothing of the line is added";
      return;
    }
    peisim::AppendTraceLine(event, out);
    EXPECT_EQ(std::string(out.data(), out.size()), "x\n" + expected + "\n") << what;
  }

  // The names the trace gives GUIDs, looked up one by one.
  static std::string Name(const EFI_GUID &g) {
    for (const sim::oracle::NamedGuid &named : sim::oracle::kNamedGuids) {
      if (std::memcmp(named.guid, &g, sizeof g) == 0) return named.name;
    }
    // The text is 36 characters and a terminating zero: 8 + 4 + 4 + 4 + 12 digits and four dashes.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
  }
  static peisim::Json Names(std::span<const EFI_GUID> guids) {
    // Made an array at once, because a default document is null and an empty list would then be
    // written as null instead of [].
    peisim::Json names = peisim::Json::array();
    for (const EFI_GUID &guid : guids) names.push_back(Name(guid));
    return names;
  }
  static std::string Hex(std::span<const uint8_t> bytes) {
    std::string hex;
    for (const uint8_t b : bytes) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", b);
      hex += digits;
    }
    return hex;
  }
  static peisim::Json State(const sim::BootEndState &end) {
    const sim::MachineState &m = end.machine();
    // Typed from the start for the same reason: a machine without keys, variables or HOBs must
    // give {} and [].
    peisim::Json keys = peisim::Json::object(), variables = peisim::Json::array(), hobs = peisim::Json::array();
    for (const auto &[key, bytes] : m.keys) keys[key] = Hex(bytes);
    for (const sim::Variable &v : m.variables) {
      variables.push_back(
          {{"name", sim::Utf16ToUtf8(v.name)}, {"guid", Name(v.guid)}, {"attributes", v.attributes}, {"data", Hex(v.data)}});
    }
    for (size_t i = 0; i < end.hob_count(); ++i) {
      hobs.push_back({{"guid", Name(end.hob(i).guid)}, {"data", Hex(end.hob(i).data)}});
    }
    return {{"boot_mode", end.boot_mode()}, {"cmos", Hex(m.cmos)}, {"keys", keys}, {"variables", variables},
            {"hobs", hobs}, {"installed", Names(end.installed())}, {"buc", m.buc},
            {"settings_field", end.settings_field()}, {"t_us", end.t_us()}};
  }

  sim::Trace trace;
  sim::Clock clock;
  // Counts the comparisons made, so that a test whose loops ran over nothing cannot pass
  // unnoticed.
  size_t compared = 0;
};

// Texts: every ASCII byte, each escape at the start, middle and end, UTF-8 of every length,
// and what is not UTF-8 (a stray byte, 0xFF, an overlong form, a surrogate, past U+10FFFF,
// cut short).
std::vector<std::string> EdgeTexts() {
  std::string ascii;
  // Built by appending, because the first character is a zero byte, at which a string made from a
  // plain literal would end.
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  std::vector<std::string> texts = {"", "plain", ascii, "\"", "\\", "\x7f", "a\"b\\c\x7f", "\x1f\x01\b\f\n\r\t"};
  for (int c = 0; c < 0x20; ++c) texts.push_back(std::string(1, static_cast<char>(c)) + "x" + static_cast<char>(c));
  // Sequences of two, three and four bytes, with U+FFFF and U+10FFFF as the last code points of
  // the longer two. Each is also tried between two characters that need escaping.
  for (const char *utf8 : {"Caf\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbf\xbf", "\xf4\x8f\xbf\xbf"}) {
    texts.push_back(utf8);
    texts.push_back(std::string("\"") + utf8 + "\n");
  }
  // Two of these, "a\x80" and "ok\xfe", begin with good text, so the writer meets the bad byte
  // with part of the line already done and has to take that back.
  for (const char *bad : {"\xff", "a\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "ok\xfe"}) {
    texts.push_back(bad);
  }
  return texts;
}

// Numbers at every change in their count of digits, and the ends.
std::vector<uint32_t> EdgeNumbers() {
  std::vector<uint32_t> numbers = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
  // p needs 64 bits: no 32-bit value exceeds 0xFFFFFFFF, so a 32-bit p would wrap and the loop
  // would not end. It runs from 10, which adds 9 and 10, to 1000000000, which adds 999999999 and
  // itself.
  for (uint64_t p = 10; p <= 0xFFFFFFFF; p *= 10) {
    numbers.push_back(static_cast<uint32_t>(p - 1));
    numbers.push_back(static_cast<uint32_t>(p));
  }
  for (int bit = 0; bit < 32; ++bit) numbers.push_back(uint32_t{1} << bit);
  return numbers;
}

TEST_F(TraceWriterReference, TraceWriter_WritesEveryKindAsNlohmannWouldWithEdgeValues) {
  std::array<uint8_t, 256> every_byte;
  for (size_t b = 0; b < every_byte.size(); ++b) every_byte[b] = static_cast<uint8_t>(b);
  const EFI_GUID all_ones = {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
  // Kept in a vector of its own because the event's fields take the GUIDs as one contiguous run,
  // while the table holds a pointer to each.
  std::vector<EFI_GUID> named;
  for (const sim::oracle::NamedGuid &n : sim::oracle::kNamedGuids) named.push_back(*n.guid);
  const std::vector<std::string> texts = EdgeTexts();
  const std::vector<uint32_t> numbers = EdgeNumbers();

  // Boot 0 from seq 1; then the largest boot, past 2^32 events and microseconds.
  for (const bool far : {false, true}) {
    if (far) {
      // Raises the sequence number beyond 32 bits, so a writer that cuts it to 32 would show. The
      // clock is advanced by the largest 64-bit value for the same purpose.
      trace.SkipSeq(uint64_t{5} << 32);
      clock.Advance(~uint64_t{0});
    }
    trace.BeginBoot(far ? ~0u : 0, &clock);
    for (size_t k = 0; k < sim::kEventKinds; ++k) {
      const EventKind kind = sim::KindAt(k);
      // The value goes into the status and all three numbers, so it reaches the line whichever of
      // them this kind uses.
      for (const uint32_t n : numbers) Check(kind, {.status = n, .numbers = {n, n, n}}, "the number " + std::to_string(n));
      for (const EFI_STATUS status : {EFI_STATUS{0}, EFI_STATUS{0x80000007}}) {
        // Three different numbers, so that a field taken from the wrong place shows; the loop
        // above, with equal ones, could not tell.
        Check(kind, {.status = status, .numbers = {3, 1, 2}, .data = every_byte, .guids = named}, "every byte, every name");
        Check(kind, {.status = status, .numbers = {0, 0, 0}, .guids = {&all_ones, 1}}, "nothing, an unnamed GUID");
      }
      // The label gives the text in hex, since some texts are not UTF-8 and could not go through
      // dump() themselves.
      for (const std::string &text : texts) Check(kind, {.numbers = {1, 1, 1}, .text = text}, "text " + peisim::Json(Hex({reinterpret_cast<const uint8_t *>(text.data()), text.size()})).dump());
      for (const uint32_t key : {sim::KeyCode("SIPB"), sim::KeyCode("\"\\ ~"), 0x22410A7Fu, 0u, 0xFFFFFFFFu}) {
        Check(kind, {.numbers = {key, 1}}, "key " + std::to_string(key));
      }
    }
  }
  // Each of the two passes makes 56 + 4 + 57 + 5 = 122 comparisons for a kind: numbers, the two
  // statuses twice, texts and keys. The bound asks for more than 113 for each kind, which one full
  // pass already gives.
  EXPECT_GT(compared, sim::kEventKinds * (EdgeNumbers().size() + EdgeTexts().size()));
}

TEST_F(TraceWriterReference, TraceWriter_WritesBootEndAsNlohmannWouldForEveryEnding) {
  sim::MachineState machine;
  // Over 256 cells this puts each byte value in the CMOS once, and none at the offset equal to it,
  // so writing the offset for the value would show.
  for (size_t i = 0; i < machine.cmos.size(); ++i) machine.cmos[i] = static_cast<uint8_t>(255 - i);
  machine.keys["Q\"Q\\"] = {};
  machine.keys["SIP "] = {0x00, 0x7F, 0xFF};
  machine.keys["~~~~"] = sim::Bytes(300, 0xA5);
  machine.variables.push_back({u"", kUnnamed, 0, {}});
  // The name mixes a two-byte character, one outside the 16-bit range, stored as a surrogate pair
  // and written as four bytes of UTF-8, and three characters that JSON escapes.
  machine.variables.push_back({u"Caf\u00e9\U0001F600\"\\\n", gBootFlagHobGuid, 0xFFFFFFFF, {0, 1, 0xFF}});
  machine.variables.push_back({std::u16string(100, u'x'), kUnnamed, 7, sim::Bytes(1000, 0x5A)});
  machine.buc = 0xFF;
  const uint8_t hob_data[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const sim::TraceHob hobs[] = {{gBootFlagHobGuid, hob_data}, {kUnnamed, {}}};
  const sim::MachineState empty;  // the trace refers to the machine a boot left
  for (const sim::BootHow how : sim::kBootHows) {
    // No error, one full of escapes, and one that is not UTF-8, for which the reference may refuse
    // the line and the writer must then do the same.
    for (const std::string &error : {std::string(), std::string("crash: \"x\"\n\t\x01\x7f"), std::string("\xff")}) {
      trace.BeginBoot(1, &clock);
      trace.RecordBootEnd(how, error, 0xFFFFFFFF, 0, kTwo, hobs, machine);
      Compare(trace.back(), std::string(sim::BootHowName(how)) + " with error " + peisim::Json(Hex({reinterpret_cast<const uint8_t *>(error.data()), error.size()})).dump());
      trace.BeginBoot(2, &clock);
      trace.RecordBootEnd(how, error, 0, 0xFFFFFFFF, {}, {}, empty);
      Compare(trace.back(), std::string(sim::BootHowName(how)) + " of an empty machine");
    }
  }
}

// The trace file, written in large pieces: whatever stops a run leaves every event traced
// before it stopped, and a boot that ended is in the file even if the run is killed later.
class TraceFile : public ::testing::Test {
 protected:
  std::string Path() const { return (dir.path() / "t.jsonl").string(); }
  std::string Text() const { return test::ReadText(Path()); }
  // The file's lines so far.
  size_t Lines() const {
    const std::string text = Text();
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
  // Adds `count` cmos.read events of one boot to `writer`.
  void AddReads(peisim::TraceFileWriter &writer, int count) {
    // Each event is handed on before the next is recorded, since back() gives only the latest.
    for (int i = 0; i < count; ++i) {
      trace.Record(EventKind::kCmosRead, {.numbers = {0xAC, 1}, .data = {kBytes, 1}});
      writer.Add(trace.back());
    }
  }

  test::ScratchDir dir;
  sim::MachineState machine;  // the machine boot_end leaves, which the trace refers to
  sim::Trace trace;
};

TEST_F(TraceFile, ABootIsInTheFileOnceItEnds) {
  // In place, so that the file can be read under its name while the writer is still at work; an
  // atomic output has no name until it is committed.
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
  peisim::TraceFileWriter writer(file);
  trace.BeginBoot(1, nullptr);
  AddReads(writer, 3);
  trace.RecordBootEnd(sim::BootHow::kReset, "", 0, 0, {}, {}, machine);
  writer.Add(trace.back());
  // Three reads and the boot_end, which by itself makes the writer put out what it has gathered.
  EXPECT_EQ(Lines(), 4u) << "without Flush: a run killed now keeps the boot";
  trace.BeginBoot(2, nullptr);
  AddReads(writer, 2);
  // Boot 2 has no boot_end, so its two lines are only sure to be in the file after this: 4 + 2 =
  // 6.
  writer.Flush();
  EXPECT_EQ(Lines(), 6u);
}

TEST_F(TraceFile, ARunStoppedByAnErrorLeavesEveryEventItTraced) {
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
  try {
    // Declared inside the try and after the file: the exception destroys the writer while its file
    // still exists, and what it gathered is written then. No Flush and no boot_end help here.
    peisim::TraceFileWriter writer(file);
    writer.AddLine(R"({"header":1})");
    trace.BeginBoot(1, nullptr);
    AddReads(writer, 5);
    throw std::runtime_error("internal error in the middle of a boot");
  } catch (const std::runtime_error &) {
  }
  // The header and the five reads.
  EXPECT_EQ(Lines(), 6u);
  EXPECT_EQ(Text().rfind(R"({"header":1})" "\n", 0), 0u);
}

TEST_F(TraceFile, ALongBootGoesOutInWholeLinesBeforeItEnds) {
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
  // A capacity of 200 bytes. A cmos.read line is about 90 bytes, so the third takes the gathered
  // text past it, and with no boot_end only the capacity can cause a write before Flush.
  peisim::TraceFileWriter writer(file, 200);
  trace.BeginBoot(1, nullptr);
  AddReads(writer, 10);
  const std::string text = Text();
  EXPECT_GE(text.size(), 200u) << "what gathered past the capacity is written";
  EXPECT_EQ(text.back(), '\n') << "in whole lines";
  writer.Flush();
  EXPECT_EQ(Lines(), 10u);
}

TEST_F(TraceFile, AFailedWriteIsThrownAtFlush) {
  peisim::OutputFile file("--trace", "/dev/full", peisim::OutputFile::Mode::kInPlace);
  peisim::TraceFileWriter writer(file);
  trace.BeginBoot(1, nullptr);
  trace.RecordBootEnd(sim::BootHow::kCompleted, "", 0, 0, {}, {}, machine);
  // /dev/full opens but refuses every write, so the write made at this boot_end fails. Add must
  // not throw here or at the next read, as that would end the test early; the failure is kept for
  // Flush.
  writer.Add(trace.back());
  AddReads(writer, 1);
  EXPECT_THROW(writer.Flush(), peisim::UsageError);
}

}  // namespace
