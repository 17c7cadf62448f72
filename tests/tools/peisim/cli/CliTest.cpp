// peisim's command line as users and scripts meet it: the trace, the exit codes and
// messages, the state file across runs, and the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "sim/support/Bytes.h"
#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

using peisim::Json;

// The smallest scenario these tests run: one boot with nothing set. Rows and tests whose fault
// lies in an option or in the state file use it, so that the scenario itself cannot be what gets
// refused.
constexpr const char *kValidScenario = R"({"boots": [{}]})";

// The golden trace is what `peisim demo recovery-road --trace FILE` writes; after a
// deliberate change of the module or the machine, regenerate it with that command.
TEST(Trace, RecoveryRoadMatchesTheGoldenTraceEventForEvent) {
  // With "-" the events take standard output for themselves, so run.out can be parsed as it
  // stands, one JSON value a line.
  const Invocation run = RunPeisim({"demo", "--trace", "-", "recovery-road"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<Json> actual = ParseLines(run.out);
  const std::vector<Json> expected = ParseLines(ReadText(PEISIM_GOLDEN_DIR "/recovery-road.jsonl"));
  // Only the events both traces have are compared here, and the first difference ends the test.
  // One changed event usually shifts all that follow, so a comparison of the sizes first would
  // hide where the runs part.
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    ASSERT_EQ(actual[i], expected[i])
        << "event " << i + 1 << "\nexpected " << expected[i].dump() << "\nactual   " << actual[i].dump();
  }
  // Reached only when the shared events agree, so a difference here means events missing from the
  // end of one trace or added to it.
  EXPECT_EQ(actual.size(), expected.size());
}

// Runs the same demo twice, once with the trace in a file and once on standard output. The two are
// compared as text, so the trace must not depend on anything that changes between runs, such as
// the wall clock.
TEST(Trace, ToAFileHoldsTheSameEventsAndTheReportStillPrints) {
  ScratchDir dir;
  const std::string trace = (dir.path() / "trace.jsonl").string();
  const Invocation to_file = RunPeisim({"demo", "bbad-fault", "--trace", trace});
  const Invocation to_stdout = RunPeisim({"demo", "bbad-fault", "--trace", "-"});
  ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
  EXPECT_EQ(ReadText(trace), to_stdout.out);
  // The report and the trace share standard output only in the sense that one of them gets it:
  // "Boot 1" is a line of the report, printed when the trace goes to a file and left out when the
  // trace is on standard output, where it would break the JSON lines.
  EXPECT_NE(to_file.out.find("Boot 1"), std::string::npos);
  EXPECT_EQ(to_stdout.out.find("Boot 1"), std::string::npos);
}

// One refused command line: what is typed, what the scenario file holds, and the single line that
// must come back.
struct BadInput {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the scenario file
  // The text is written to the scenario file for every row, also for those whose arguments never
  // name the file; these leave it empty.
  const char *scenario;
  const char *error;  // the line after "peisim: ", "@" again for the file
};

// Replaces every "@" by the path. The search goes on behind the inserted path, so an "@" in the
// path itself is not replaced again and the loop ends. With the file /tmp/d/scenario.json,
// "@.absent" becomes /tmp/d/scenario.json.absent, a name nobody wrote, which is how the row
// ScenarioMissing gets its unreadable file.
std::string WithFile(std::string text, const std::string &file) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + file.size())) {
    text.replace(at, 1, file);
  }
  return text;
}

// GoogleTest finds this by the argument's type and prints the row's name in its messages; without
// it, it would dump the bytes of the struct.
void PrintTo(const BadInput &input, std::ostream *out) { *out << input.name; }

class BadInputs : public ::testing::TestWithParam<BadInput> {};

// The whole of standard error is compared, not searched, so a second line, a usage text or a
// missing newline fails the row. Standard output must stay empty: a script that pipes it on must
// not receive half a result before the refusal.
TEST_P(BadInputs, ExitWithTwoAndOneLineSayingWhereAndWhat) {
  ScratchDir dir;
  const std::string file = dir.Write("scenario.json", GetParam().scenario);
  std::vector<std::string> args;
  // Each argument is expanded, not only those that equal "@", so that a row can build other names
  // from the path.
  for (const std::string &arg : GetParam().args) args.push_back(WithFile(arg, file));
  const Invocation run = RunPeisim(args);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + WithFile(GetParam().error, file) + "\n");
  EXPECT_EQ(run.out, "");
}

// Errors in a scenario read file, path, reason; the path counts from 0, so boots[1] is the second
// boot. Some numbers follow from the input: in NotJson the stray brace is the 17th character; in
// ByteStringPastTheEnd four bytes from 0xFE would reach 0x101, past 0xFF; in CmosByteGivenTwice
// the four bytes at 0x80 fill 0x80 to 0x83, so 0x81 is taken. Messages that list the fields, calls
// or commands are pinned in full: a new one has to be added to the text here as well.
const BadInput kBadInputs[] = {
    {"NotJson",
     {"run", "@"},
     R"({"boots": [{}], })",
     "@: line 1, column 17: not valid JSON: unexpected '}'; expected string literal"},
    {"CmosOffsetPastTheEnd",
     {"run", "@"},
     R"({"boots": [{}, {"set": {"cmos": {"0x1FF": 1}}}]})",
     "@: boots[1].set.cmos.0x1FF: out of range: offset 0x1FF is above 0xFF"},
    {"ByteStringPastTheEnd",
     {"run", "@"},
     R"({"machine": {"cmos": {"0xFE": "5a4f5641"}}, "boots": [{}]})",
     "@: machine.cmos.0xFE: 4 bytes from 0xFE run past the last CMOS byte, 0xFF"},
    {"CmosByteGivenTwice",
     {"run", "@"},
     R"({"machine": {"cmos": {"0x80": "5a4f5641", "0x81": 1}}, "boots": [{}]})",
     "@: machine.cmos.0x81: byte 0x81 is already given by \"0x80\""},
    {"FieldGivenTwice",
     {"run", "@"},
     R"({"boots": [{"boot_mode": 0, "boot_mode": 5}]})",
     "@: boots[0].boot_mode: given twice"},
    // The empty name, which a path would otherwise show as nothing.
    {"EmptyFieldGivenTwice", {"run", "@"}, R"({"": 1, "": 2, "boots": [{}]})", "@: \"\": given twice"},
    {"EmptyFieldUnknown", {"run", "@"}, R"({"boots": [{"": 2}]})",
     "@: boots[0].\"\": unknown field (expected boot_mode, sequence, absent, hobs, settings_field, "
     "power_action, power_cut, fail, set, expect)"},
    {"UnknownField",
     {"run", "@"},
     R"({"boots": [{"bootmode": 17}]})",
     "@: boots[0].bootmode: unknown field (expected boot_mode, sequence, absent, hobs, settings_field, "
     "power_action, power_cut, fail, set, expect)"},
    {"PowerCutWithoutItsWrite",
     {"run", "@"},
     R"({"boots": [{"power_cut": {"bytes": 1}}]})",
     "@: boots[0].power_cut: expected an object with \"write\", the persistent write the power is lost at (from 1), "
     "found an object"},
    {"PowerCutAtWriteZero", {"run", "@"}, R"({"boots": [{"power_cut": {"write": 0}}]})",
     "@: boots[0].power_cut.write: the writes count from 1"},
    {"UnknownExpectField",
     {"run", "@"},
     R"({"boots": [{"expect": {"cmos_bytes": {}}}]})",
     "@: boots[0].expect.cmos_bytes: unknown field (expected how, boot_mode, t_us, cmos, keys, variables, hobs, "
     "installed, power_action, patterns, calls, not_calls)"},
    {"ExpectHowUnknown",
     {"run", "@"},
     R"({"boots": [{"expect": {"how": "crashed"}}]})",
     "@: boots[0].expect.how: expected completed, reset or fault"},
    {"ExpectPatternOutOfRange",
     {"run", "@"},
     R"({"boots": [{"expect": {"patterns": [0, 6]}}]})",
     "@: boots[0].expect.patterns[1]: out of range: 0x6 is above 0x5"},
    {"ExpectCallOfNoEvent",
     {"run", "@"},
     R"({"boots": [{"expect": {"calls": [{"ev": "key.wirte"}]}}]})",
     "@: boots[0].expect.calls[0].ev: unknown event \"key.wirte\" (see docs/trace.md)"},
    {"ExpectCallWithSeq",
     {"run", "@"},
     R"({"boots": [{"expect": {"not_calls": [{"ev": "pulse", "seq": 3}]}}]})",
     "@: boots[0].expect.not_calls[0].seq: seq differs from run to run: leave it out"},
    {"ExpectExitOfUsage",
     {"run", "@"},
     R"({"expect_exit": 2, "boots": [{}]})",
     "@: expect_exit: expected 0 (every boot ran) or 1 (a boot ended in a module fault)"},
    {"NoBoots", {"run", "@"}, R"({"name": "x"})", "@: boots: required, but missing"},
    {"TopLevelNotAnObject", {"run", "@"}, "[]", "@: top level: expected an object, found an array"},
    {"UnknownBootMode",
     {"run", "@"},
     R"({"boots": [{"boot_mode": "BOOT_ON_S7_RESUME"}]})",
     "@: boots[0].boot_mode: unknown boot mode \"BOOT_ON_S7_RESUME\" (a number or a PI name such as "
     "BOOT_ON_S3_RESUME)"},
    {"KeyOfThreeCharacters",
     {"run", "@"},
     R"({"machine": {"keys": {"SIP": "10"}}, "boots": [{}]})",
     "@: machine.keys.SIP: a controller key is four characters (\"SIP \" keeps its space), not \"SIP\""},
    {"NullKeyOutsideSet",
     {"run", "@"},
     R"({"machine": {"keys": {"SIPB": null}}, "boots": [{}]})",
     "@: machine.keys.SIPB: expected a hex byte string, found null"},
    {"OddHexDigits",
     {"run", "@"},
     R"({"boots": [{"hobs": [{"guid": "gInputFlagHobGuid", "data": "012"}]}]})",
     "@: boots[0].hobs[0].data: odd number of hex digits (two digits a byte)"},
    {"NegativeNumber",
     {"run", "@"},
     R"({"machine": {"device_id": -1}, "boots": [{}]})",
     "@: machine.device_id: must not be negative"},
    {"NumberWiderThanTheRegister",
     {"run", "@"},
     R"({"machine": {"hsfs": "0x12000"}, "boots": [{}]})",
     "@: machine.hsfs: out of range: 0x12000 is above 0xFFFF"},
    {"NumberNotInCSyntax",
     {"run", "@"},
     R"({"boots": [{"settings_field": "12h"}]})",
     "@: boots[0].settings_field: \"12h\" is not a number (write 172, \"172\" or \"0xAC\")"},
    {"UnknownGuid",
     {"run", "@"},
     R"({"machine": {"variables": [{"name": "A", "guid": "gNoSuchGuid", "data": ""}]}, "boots": [{}]})",
     "@: machine.variables[0].guid: unknown GUID \"gNoSuchGuid\" (a name such as gCmosAccessPpiGuid, or "
     "8-4-4-4-12 hex digits)"},
    {"SecondDispatch",
     {"run", "@"},
     R"({"boots": [{}, {"sequence": ["dispatch", "finalize", "dispatch"]}]})",
     "@: boots[1].sequence[2]: dispatch is already at boots[1].sequence[0]: the module is dispatched once"},
    {"UnknownAbsentPpi",
     {"run", "@"},
     R"({"boots": [{"absent": ["PULSE_PPI", "PULSE_PPI"]}]})",
     "@: boots[0].absent[1]: PULSE_PPI is listed twice"},
    {"FailWithSuccess",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "cmos.read", "status": 0}]}]})",
     "@: boots[0].fail[0].status: 0 is success: a rule fails the call with an error or a warning"},
    {"FailOfAnUnfailableCall",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "LocatePpi"}]}]})",
     "@: boots[0].fail[0].call: unknown call \"LocatePpi\" (expected InstallPpi, NotifyPpi, GetBootMode, "
     "CreateHob, cmos.read, cmos.write, key.read, key.write, var.get, var.set)"},
    {"FailNarrowedByWhatTheCallLacks",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "key.read", "offset": 3}]}]})",
     "@: boots[0].fail[0].offset: offset does not narrow key.read (only cmos.read, cmos.write)"},
    {"FailNthFromZero",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "GetBootMode", "nth": 0}]}]})",
     "@: boots[0].fail[0].nth: nth counts from 1"},
    {"FillOfACallThatHandsNothingBack",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "cmos.write", "fill": 255}]}]})",
     "@: boots[0].fail[0].fill: cmos.write hands back nothing to fill"},
    {"FillWithAWarning",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "cmos.read", "status": "EFI_WARN_STALE_DATA", "fill": 255}]}]})",
     "@: boots[0].fail[0].fill: a warning lets the call run: fill needs an error status"},
    {"FillLargerThanAByte",
     {"run", "@"},
     R"({"boots": [{"fail": [{"call": "cmos.read", "fill": "0x100"}]}]})",
     "@: boots[0].fail[0].fill: out of range: 0x100 is above 0xFF"},
    {"ScenarioMissing", {"run", "@.absent"}, "", "@.absent: cannot read: No such file or directory"},
    {"RunOfAnExploration", {"run", "@"}, R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})",
     "@: vary: explores many runs: give the file to peisim explore (or diff)"},
    {"UnknownCommand", {"boot", "@"}, "", "unknown command \"boot\" (expected run, demo, scenarios, show, explore, powercut, diff, merge, test, bless, schema, bench, help, completion, coverage or coverage-diff)"},
    {"RunWithoutScenario", {"run"}, "", "SCENARIO is required (see peisim help run)"},
    {"UnknownOption",
     {"run", "@", "--tarce", "-"},
     kValidScenario,
     "run: unknown option --tarce: did you mean --trace? (see peisim help run)"},
    {"StateToStandardOutput",
     {"run", "@", "--state", "-"},
     kValidScenario,
     "--state needs a file: it is read back on the next run"},
    {"TwoOutputsOnStandardOutput",
     {"demo", "--trace", "-", "--svg", "-"},
     "",
     "only one of --trace, --vcd and --svg can go to standard output"},
    // Numbers out of range are refused, not wrapped: -1 boots was 2^64, nan seconds never ended.
    {"BenchBootsNegative", {"bench", "--boots", "-1"}, "",
     "--boots: Value -1 not in range 1 to 100000000 (see peisim help bench)"},
    {"BenchBootsPast32Bits", {"bench", "--boots", "4294967296"}, "",
     "--boots: Value 4294967296 not in range 1 to 100000000 (see peisim help bench)"},
    {"TimeoutNanInRun", {"run", "@", "--timeout", "nan"}, kValidScenario,
     "--timeout: \"nan\" is not a number of seconds from 0 (no limit) to 1000000 (see peisim help run)"},
    {"TimeoutNanInTest", {"test", "@", "--timeout", "nan"}, kValidScenario,
     "--timeout: \"nan\" is not a number of seconds from 0 (no limit) to 1000000 (see peisim help test)"},
    {"TimeoutNanInDemo", {"demo", "--timeout", "nan"}, "",
     "--timeout: \"nan\" is not a number of seconds from 0 (no limit) to 1000000 (see peisim help demo)"},
    {"NoSuchBuiltinScenario",
     {"demo", "recovery-rode"},
     "",
     "no built-in scenario \"recovery-rode\": did you mean recovery-road? (peisim scenarios lists them)"},
};

// The row's name becomes the last part of the test's name, so it must be unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cli, BadInputs, ::testing::ValuesIn(kBadInputs),
                         [](const auto &info) { return std::string(info.param.name); });

// demo brings its own scenario, so the image is the one file here that can be refused.
TEST(Image, AnImageThatCannotBeLoadedIsABadFileNamedOnOneLine) {
  ScratchDir dir;
  const std::string image = dir.Write("module.efi", "not a firmware image");
  const Invocation run = RunPeisim({"demo", "--image", image});
  EXPECT_EQ(run.exit_code, 2);
  // rfind from position 0 is a test for a prefix: the message must open with the path. The reason
  // after it is left open, and the next check only holds it to a single line.
  EXPECT_EQ(run.err.rfind("peisim: " + image + ": ", 0), 0u) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
}

// RCBA placed so that HSFS falls on GEN_PMCON_3: the module's 16-bit read of HSFS meets
// an 8-bit register, which the machine refuses. The boot faults; the next one still runs.
TEST(ExitCode, AModuleFaultGivesOneAfterEveryBootRan) {
  // The first boot runs with the RCBA that leads to the fault; the second sets another one before
  // it starts, which takes the read of HSFS elsewhere. So one run shows both endings, and the exit
  // code must report the fault although the last boot completed.
  ScratchDir dir;
  const std::string scenario = dir.Write("fault.json", R"({
    "machine": {"rcba": "0xE00F48A1"},
    "boots": [{}, {"set": {"rcba": "0xFED1C001"}}]})");
  const std::string trace = (dir.path() / "trace.jsonl").string();
  const Invocation run = RunPeisim({"run", scenario, "--trace", trace});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  std::vector<std::string> ends;
  for (const Json &event : ParseLines(ReadText(trace))) {
    // "how" is looked up only once the event is known to be a boot_end, and "error" only once that
    // end is a fault. Keep the order of these conditions: other events need not carry those
    // fields.
    if (event["ev"] == "boot_end") ends.push_back(event["how"]);
    if (event["ev"] == "boot_end" && event["how"] == "fault") {
      // The reason must name the refused access, so that a boot that faults for some other cause
      // does not pass for this one.
      EXPECT_NE(event["error"].get<std::string>().find("16-bit read of the 8-bit register GEN_PMCON_3"),
                std::string::npos);
    }
  }
  // Order and number both count: two ends show that the second boot ran, and "fault" first shows
  // that it ran after the fault.
  EXPECT_EQ(ends, (std::vector<std::string>{"fault", "completed"}));
}

// Reads one byte from a saved machine. The state file keeps the CMOS as one hex string under
// "0x00", so the offset is also the index into the decoded bytes. This holds for files peisim
// wrote, not for a scenario, which may give single bytes under their own offsets.
uint8_t CmosByte(const Json &machine, size_t offset) {
  return sim::FromHex(machine["cmos"]["0x00"].get<std::string>()).value().at(offset);
}

// A request 2 that no boot finalises: each run is one boot, and only the state file
// carries the count from one run to the next.
TEST(StateFile, EachRunStartsFromTheMachineTheLastRunLeft) {
  // The state file does not exist before the first run, which therefore takes its machine from the
  // scenario. From the second run on the saved machine counts and the scenario's "machine" is
  // passed over; if it were applied each time, the count would read 1, 1, 1.
  ScratchDir dir;
  const std::string scenario = dir.Write("stuck.json", R"({
    "machine": {"cmos": {"0xAC": 2}},
    "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"]}]})");
  const std::string state = (dir.path() / "machine.json").string();
  std::vector<int> counts, requests;
  for (int run = 0; run < 3; ++run) {
    const Invocation result = RunPeisim({"run", scenario, "--state", state});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json machine = Json::parse(ReadText(state));
    // Both bytes are read after every run: 0xAF holds the count and 0xAC the request that the
    // scenario set to 2.
    counts.push_back(CmosByte(machine, 0xAF));
    requests.push_back(CmosByte(machine, 0xAC));
    EXPECT_EQ(machine["variables"], Json::array()) << "HardwareBootMode lives only until its boot ends";
  }
  // The first two runs leave the request in place and raise the count to 1 and 2. The third clears
  // both bytes, so a fourth would start with no request pending.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(requests, (std::vector<int>{2, 2, 0}));
}

// Gives the machine a value of nearly every kind and saves it twice. The boot's sequence is empty,
// so no step of the module changes anything between loading and saving, and any difference comes
// from writing or reading the file.
TEST(StateFile, ReadsBackAsTheSameMachine) {
  ScratchDir dir;
  const std::string scenario = dir.Write("machine.json", R"({
    "machine": {
      "cmos": {"0x10": "0102", "0xFF": "0x7F"},
      "keys": {"SIP ": "", "HBKP": "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"},
      "variables": [{"name": "Setup", "guid": "01234567-89AB-CDEF-0123-456789ABCDEF", "attributes": 3, "data": "00ff"}],
      "rtc_power_lost": true, "gen_pmcon_2": 1, "device_id": "0x9C44", "hsfs": 0, "rcba": "0xFED18001",
      "buc": 1, "top_swap_locked": true, "gpiobase": "0x0501"},
    "boots": [{"sequence": []}]})");
  const std::string state = (dir.path() / "state.json").string();
  // This run starts from the scenario and creates the file; the one below starts from that file
  // and writes it again.
  ASSERT_EQ(RunPeisim({"run", scenario, "--state", state}).exit_code, 0);
  const std::string first = ReadText(state);
  ASSERT_EQ(RunPeisim({"run", scenario, "--state", state}).exit_code, 0);
  // Equal text means that a saved machine read back saves the same. It does not show that the
  // first save was complete, which is why some values are checked against the scenario below.
  EXPECT_EQ(ReadText(state), first);
  const Json machine = Json::parse(first);
  EXPECT_EQ(machine["device_id"], "0x9C44");
  EXPECT_EQ(machine["variables"][0]["guid"], "01234567-89AB-CDEF-0123-456789ABCDEF");
  // The string "0102" given at 0x10 fills two bytes, 01 at 0x10 and 02 at 0x11; the second one
  // shows that longer strings land in order. The check at 0xFF covers the last byte of the CMOS,
  // given as a number in a string.
  EXPECT_EQ(CmosByte(machine, 0x11), 0x02);
  EXPECT_EQ(CmosByte(machine, 0xFF), 0x7F);
}

// Two refusals, one for each file that can be bad. In both the state file must keep its exact
// text, since it may hold the only copy of a machine built up over many runs.
TEST(StateFile, ABadScenarioOrStateFileLeavesItAsItWas) {
  ScratchDir dir;
  const std::string bad_scenario = dir.Write("bad.json", R"({"boots": [{"boot_mode": "S3"}]})");
  const std::string good_scenario = dir.Write("good.json", kValidScenario);
  // Written in a form peisim would not save itself, with one byte under its own offset. Even a
  // rewrite that kept the machine the same would therefore show in the comparison.
  const std::string state = dir.Write("state.json", "{\"cmos\": {\"0xAC\": 2}}\n");
  EXPECT_EQ(RunPeisim({"run", bad_scenario, "--state", state}).exit_code, 2);
  EXPECT_EQ(ReadText(state), "{\"cmos\": {\"0xAC\": 2}}\n");

  // 300 is 0x12C, which does not fit a byte. The scenario of this half is good, so the refusal can
  // only come from the state file.
  const std::string bad_state = "{\"cmos\": {\"0xAC\": 300}}\n";
  dir.Write("state.json", bad_state);
  const Invocation run = RunPeisim({"run", good_scenario, "--state", state});
  EXPECT_EQ(run.exit_code, 2);
  // The path starts at "cmos", not at "machine.cmos" as in a scenario, because the state file is
  // the machine itself.
  EXPECT_EQ(run.err, "peisim: " + state + ": cmos.0xAC: out of range: 0x12C is above 0xFF\n");
  EXPECT_EQ(ReadText(state), bad_state);
  // The three files written here are all there is: a run that ends in an error must not leave a
  // temporary file beside them.
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"bad.json", "good.json", "state.json"}));
}

// The value changes of one signal: time and value.
std::vector<std::pair<uint64_t, std::string>> Changes(const std::string &vcd, const std::string &name) {
  // A VCD file declares each signal with a width, a short identifier and a name, and the changes
  // further down use only the identifier. Group 2 is that identifier. The name goes into the
  // pattern as it is, so it must hold no characters special to a regular expression.
  const std::regex var("\\$var wire (\\d+) (\\S+) " + name + " \\$end");
  std::smatch found;
  // A signal that is not declared gives no changes at all.
  if (!std::regex_search(vcd, found, var)) return {};
  const std::string id = found[2];
  std::vector<std::pair<uint64_t, std::string>> changes;
  uint64_t t = 0;
  // Starts behind the declarations, whose lines hold the identifiers too and could be taken for
  // changes.
  std::istringstream lines(vcd.substr(vcd.find("$enddefinitions")));
  for (std::string line; std::getline(lines, line);) {
    if (line[0] == '#') {
      const uint64_t next = std::stoull(line.substr(1));
      // Times must rise strictly, except before the first change of this signal, where t is still
      // 0 and the opening "#0" would otherwise fail.
      EXPECT_TRUE(changes.empty() || next > t) << "time goes back at " << line;
      // A one-bit change is written with the identifier right behind the value, as in "1!", a
      // vector with a space between, as in "b00000001 !". For a vector the space is required, so
      // that the identifier "!" does not match the end of a longer one.
      t = next;
    } else if (line.size() > id.size() && line.compare(line.size() - id.size(), id.size(), id) == 0 &&
               (line[0] != 'b' || line[line.size() - id.size() - 1] == ' ')) {
      // Whatever stands before the identifier is kept, so the value of a vector ends in its space:
      // "b00000001 ".
      changes.push_back({t, line.substr(0, line.size() - id.size())});
    }
  }
  return changes;
}

TEST(Vcd, ShowsTheSosPatternOnTheIndicatorAndItsPulses) {
  ScratchDir dir;
  const std::string file = (dir.path() / "run.vcd").string();
  ASSERT_EQ(RunPeisim({"demo", "request-one", "--vcd", file}).exit_code, 0);
  const std::string vcd = ReadText(file);
  for (const char *section :
       {"$timescale 1 us $end", "$scope module peisim $end", "$enddefinitions $end", "#0\n$dumpvars"}) {
    EXPECT_NE(vcd.find(section), std::string::npos) << section;
  }
  // The last declaration must come before the end of the definitions; a viewer does not look for
  // signals after it.
  EXPECT_LT(vcd.rfind("$var "), vcd.find("$enddefinitions"));

  // 2 s lead-in, then off 350 ms before the first pulse of 200 ms.
  const auto light = Changes(vcd, "indicator");
  ASSERT_EQ(light.size(), 19u);  // the initial off and 18 changes of its 19 steps
  // The timescale is 1 us, so 2 s and 350 ms make 2,350,000.
  EXPECT_EQ(light[1], std::make_pair(uint64_t{2350000}, std::string("1")));
  EXPECT_EQ(light.back(), std::make_pair(uint64_t{7850000}, std::string("0")));
  const auto pulse = Changes(vcd, "pulse");
  // Nine pulses, each with a rise and a fall, and the initial value: 1 + 2 * 9 = 19. The first
  // falls 200,000 us after its rise, at 2,550,000.
  EXPECT_EQ(pulse.size(), 1u + 2 * 9);
  EXPECT_EQ(pulse[1], std::make_pair(uint64_t{2350000}, std::string("1")));
  EXPECT_EQ(pulse[2], std::make_pair(uint64_t{2550000}, std::string("0")));
  // The last value the key AUPO takes, with the trailing space that Changes leaves on a vector.
  EXPECT_EQ(Changes(vcd, "AUPO").back().second, "b00000001 ");
  // The file closes with a bare time, 350,000 us after the light's last change at 7,850,000.
  // Without it a viewer would end the picture at that change and cut off the final dark step.
  EXPECT_EQ(vcd.substr(vcd.rfind('#')), "#8200000\n");
}

// Moves on by one character after each match, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The keys make both boots show the five blinks, and the request set before the second adds the
// SOS there. Hence pattern 4 is named twice and pattern 0 once.
TEST(Svg, DrawsALanePerBootWithItsPatternsNamed) {
  ScratchDir dir;
  const std::string scenario = dir.Write("two.json", R"({
    "machine": {"keys": {"BBAD": "01", "LSOF": "00"}},
    "boots": [{}, {"set": {"cmos": {"0xAC": 1}}}]})");
  const std::string file = (dir.path() / "run.svg").string();
  ASSERT_EQ(RunPeisim({"run", scenario, "--svg", file}).exit_code, 0);
  const std::string svg = ReadText(file);
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  // The closing tag and its newline are seven characters, and nothing may follow them.
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // The angle brackets tie each count to the full text of an element, so "Boot 1" would not be
  // found in "Boot 10".
  EXPECT_EQ(Count(svg, ">Boot 1<") + Count(svg, ">Boot 2<"), 2u);
  EXPECT_EQ(Count(svg, ">pattern 4 (five blinks)<"), 2u);
  EXPECT_EQ(Count(svg, ">pattern 0 (SOS)<"), 1u);
  // Both lanes share one scale: 14.5 s rounded up to a multiple of 2 s is 16 s, so the shorter
  // boot gets the same last tick.
  EXPECT_EQ(Count(svg, ">16 s<"), 2u) << "an axis per boot, past the longest boot (14.5 s) to a 2 s tick";
  EXPECT_EQ(Count(svg, "<text"), Count(svg, "</text>"));
}

}  // namespace
}  // namespace test
