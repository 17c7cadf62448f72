// The trace's lines, built without a document: each field as its type says, and text from the
// module (names, errors) escaped as JSON needs, or refused when it is not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "module/entry/Guids.h"
#include "sim/trace/Trace.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/output/TraceWriter.h"

namespace {

using sim::EventKind;

const uint8_t kBytes[] = {0x00, 0x7F, 0xFF};
const EFI_GUID kUnnamed = {0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kTwo[] = {gBootFlagHobGuid, kUnnamed};
constexpr const char *kUnnamedText = "12345678-9ABC-DEF0-0102-030405060708";

struct LineCase {
  const char *name;
  EventKind kind;
  sim::EventFields fields;
  std::string line;  // after {"seq":1,"boot":2,"t_us":0,
};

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

TEST_P(TraceWriterLine, TraceWriter_WritesEachFieldAsItsTypeSays) {
  sim::Trace trace;
  trace.BeginBoot(2, nullptr);
  trace.Record(GetParam().kind, GetParam().fields);
  const std::string line = R"({"seq":1,"boot":2,"t_us":0,)" + GetParam().line;
  EXPECT_EQ(peisim::TraceLine(trace.back()), line);
  std::string appended = "before\n";
  peisim::AppendTraceLine(trace.back(), appended);
  EXPECT_EQ(appended, "before\n" + line + "\n");
  EXPECT_EQ(peisim::TraceEventJson(trace.back()).dump(), line) << "the line reads back as itself";
}

INSTANTIATE_TEST_SUITE_P(Events, TraceWriterLine, ::testing::ValuesIn(kLines),
                         [](const auto &info) { return std::string(info.param.name); });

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
  machine.keys["Q\"Q\\"] = {};
  machine.variables.push_back({u"Caf\u00e9", kUnnamed, 6, {1, 2}});
  machine.buc = 1;
  sim::Trace trace;
  trace.BeginBoot(1, nullptr);
  const uint8_t hob_data[] = {0, 1, 2, 3, 4, 5, 6, 7};
  const sim::TraceHob hobs[] = {{gBootFlagHobGuid, hob_data}, {kUnnamed, {}}};
  trace.RecordBootEnd(sim::BootHow::kFault, "crash: \"x\"\n", 0x20, 0xFFFFFFFF, kTwo, hobs, machine);

  std::string cmos(512, '0');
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
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
  peisim::TraceFileWriter writer(file);
  trace.BeginBoot(1, nullptr);
  AddReads(writer, 3);
  trace.RecordBootEnd(sim::BootHow::kReset, "", 0, 0, {}, {}, machine);
  writer.Add(trace.back());
  EXPECT_EQ(Lines(), 4u) << "without Flush: a run killed now keeps the boot";
  trace.BeginBoot(2, nullptr);
  AddReads(writer, 2);
  writer.Flush();
  EXPECT_EQ(Lines(), 6u);
}

TEST_F(TraceFile, ARunStoppedByAnErrorLeavesEveryEventItTraced) {
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
  try {
    peisim::TraceFileWriter writer(file);
    writer.AddLine(R"({"header":1})");
    trace.BeginBoot(1, nullptr);
    AddReads(writer, 5);
    throw std::runtime_error("internal error in the middle of a boot");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(Lines(), 6u);
  EXPECT_EQ(Text().rfind(R"({"header":1})" "\n", 0), 0u);
}

TEST_F(TraceFile, ALongBootGoesOutInWholeLinesBeforeItEnds) {
  peisim::OutputFile file("--trace", Path(), peisim::OutputFile::Mode::kInPlace);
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
  writer.Add(trace.back());
  AddReads(writer, 1);
  EXPECT_THROW(writer.Flush(), peisim::UsageError);
}

}  // namespace
