// Expectations in scenario files: what holds passes quietly, what does not is one line
// naming the path, the wanted and the actual value, and the exit code says which.
#include <gtest/gtest.h>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

// Request 2 acted upon and finalised: the count goes 0->1->0, the key "AUPO" is written,
// the recovery PPI installed and the power action called.
std::string RecoveryWith(const std::string &expect) {
  // The expect text is pasted in unquoted, so it must be a whole JSON object. The digits 00112233
  // of HBKP matter beyond this function: PartialEvent searches the text for them and puts others
  // in their place.
  return R"({"machine": {"cmos": {"0xAC": 2}, "keys": {"SIPB": "00", "HBKP": "00112233"}},
             "boots": [{"expect": )" +
         expect + "}]}";
}

struct Holding {
  const char *name;
  const char *expect;
};

void PrintTo(const Holding &c, std::ostream *out) { *out << c.name; }

class ExpectHolds : public ::testing::TestWithParam<Holding> {};

TEST_P(ExpectHolds, ExitsZeroAndSaysNothing) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", RecoveryWith(GetParam().expect));
  const Invocation run = RunPeisim({"run", file});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Compared with the empty string, so even a warning on stderr fails the row.
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("Boot 1"), std::string::npos);
}

// The rows show which spellings mean the same. Boot mode 32 is BOOT_IN_RECOVERY_MODE, offset 175
// is 0xAF, null wants a key, variable or HOB absent, and the data of a HOB is compared as a
// prefix. Listed calls must occur in the order given, though other events may lie between: 0xAF is
// written 01 and then 00 before AUPO is written and the power action called. The space at the end
// of the key "SIP " belongs to its name.
INSTANTIATE_TEST_SUITE_P(
    Expect, ExpectHolds,
    ::testing::Values(
        Holding{"Empty", "{}"},
        Holding{"HowModeAndLength", R"({"how": "completed", "boot_mode": "BOOT_IN_RECOVERY_MODE", "t_us": 0})"},
        Holding{"BootModeByNumber", R"({"boot_mode": 32})"},
        Holding{"CmosBytesAndStrings", R"({"cmos": {"0xAC": 2, "0xAF": "0x00", "0xF0": "41"}})"},
        Holding{"KeysPresentAndAbsent", R"({"keys": {"AUPO": "01", "SIP ": "11", "LSSB": null}})"},
        Holding{"VariableByNameOrInFull",
                R"({"variables": {"HardwareBootMode": {"guid": "gPlatformVariableGuid", "attributes": 6,
                                   "data": "00000000"}, "NoSuch": null}})"},
        Holding{"HobPrefixAndAbsentHob", R"({"hobs": {"gBootFlagHobGuid": "00", "gInputFlagHobGuid": null}})"},
        Holding{"HobList", R"({"hobs": ["gBootFlagHobGuid"]})"},
        Holding{"InstalledInOrder",
                R"({"installed": ["gBootStateModulePpiGuid", "EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI"]})"},
        Holding{"PowerActionAndNoPatterns", R"({"power_action": 2, "patterns": []})"},
        Holding{"CallsInOrderWithOthersBetween",
                R"({"calls": [{"ev": "cmos.write", "offset": 175, "data": "01"},
                              {"ev": "cmos.write", "offset": 175, "data": "00"},
                              {"ev": "key.write", "key": "AUPO", "data": "01"},
                              {"ev": "power_action", "value": 2}]})"},
        Holding{"CallByStatusName", R"({"calls": [{"ev": "key.read", "key": "BBAD", "status": "EFI_NOT_FOUND"}]})"},
        Holding{"NotCalls", R"({"not_calls": [{"ev": "pulse"}, {"ev": "key.write", "key": "LSSB"}]})"}),
    [](const auto &info) { return std::string(info.param.name); });

struct Failing {
  const char *name;
  const char *expect;
  const char *line;  // after "peisim: FILE: boots[0].expect."
};

void PrintTo(const Failing &c, std::ostream *out) { *out << c.name; }

class ExpectFails : public ::testing::TestWithParam<Failing> {};

TEST_P(ExpectFails, ExitsFourWithOneLineThenTheReport) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", RecoveryWith(GetParam().expect));
  const Invocation run = RunPeisim({"run", file});
  EXPECT_EQ(run.exit_code, 4);
  // The whole of stderr is compared, so a row must break exactly one expectation, and its message
  // must end in a single newline.
  EXPECT_EQ(run.err, "peisim: " + file + ": boots[0].expect." + GetParam().line + "\n");
  EXPECT_NE(run.out.find("Boot 1"), std::string::npos);
}

// Actual bytes are cut to the length wanted: 4455 against the longer string at 0xD0 reports just
// 0011. A HOB's data is followed by dots because only its start is compared. CallsOutOfOrder asks
// for the AUPO write after the power action; the write came first, so the search after event 67
// finds none. That 67 is a sequence number of the trace: a change that adds or removes an earlier
// event moves it, here and in NotCalls.
INSTANTIATE_TEST_SUITE_P(
    Expect, ExpectFails,
    ::testing::Values(
        Failing{"How", R"({"how": "reset"})", "how: want reset, got completed"},
        Failing{"BootMode", R"({"boot_mode": "BOOT_ON_S3_RESUME"})",
                "boot_mode: want BOOT_ON_S3_RESUME, got BOOT_IN_RECOVERY_MODE"},
        Failing{"CmosByte", R"({"cmos": {"0xAF": 1}})", "cmos.0xAF: want 0x01, got 0x00"},
        Failing{"CmosString", R"({"cmos": {"0xD0": "4455"}})", "cmos.0xD0: want 4455, got 0011"},
        Failing{"KeyAbsent", R"({"keys": {"AUPO": null}})", "keys.AUPO: want absent, got 01"},
        Failing{"KeyMissing", R"({"keys": {"LSSB": "01"}})", "keys.LSSB: want 01, got absent"},
        Failing{"VariableData", R"({"variables": {"HardwareBootMode": "01000000"}})",
                "variables.HardwareBootMode.data: want 01000000, got 00000000"},
        Failing{"VariableAttributes", R"({"variables": {"HardwareBootMode": {"attributes": 7, "data": "00000000"}}})",
                "variables.HardwareBootMode.attributes: want 7, got 6"},
        Failing{"HobPrefix", R"({"hobs": {"gBootFlagHobGuid": "01"}})", "hobs.gBootFlagHobGuid: want 01..., got 00..."},
        Failing{"Installed", R"({"installed": ["gBootStateModulePpiGuid"]})",
                "installed: want [gBootStateModulePpiGuid], got [gBootStateModulePpiGuid, "
                "EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI]"},
        Failing{"PowerActionNotCalled", R"({"power_action": null})", "power_action: want not called, got 2"},
        Failing{"Patterns", R"({"patterns": [0]})", "patterns: want [0], got []"},
        Failing{"CallsOutOfOrder",
                R"({"calls": [{"ev": "power_action"}, {"ev": "key.write", "key": "AUPO"}]})",
                R"(calls[1]: want {"ev":"key.write","key":"AUPO"}, got no such event after calls[0] (seq 67))"},
        Failing{"CallNeverMade", R"({"calls": [{"ev": "pulse"}]})",
                R"(calls[0]: want {"ev":"pulse"}, got no such event in the boot)"},
        Failing{"NotCalls", R"({"not_calls": [{"ev": "power_action"}]})",
                R"(not_calls[0]: want no {"ev":"power_action"}, got {"seq":67,"boot":1,"t_us":0,"ev":"power_action","value":2})"}),
    [](const auto &info) { return std::string(info.param.name); });

// A partial event read against the events table, in `calls` and in `not_calls`, by `run` and
// by `test`. A field the event lacks or a value of the wrong type is a bad file (2) naming
// the path, where it used to match nothing, so that `not_calls` passed whatever the boot did.
// Numbers in C syntax, hex data in either case and GUIDs by name match what the trace writes:
// in `calls` the boot passes (0), in `not_calls` it fails (4).
struct PartialCase {
  const char *name;
  const char *event;
  const char *error;  // after "LIST[0].", or empty when the event is in the boot
};

void PrintTo(const PartialCase &c, std::ostream *out) { *out << c.name; }

// Offset 175 is written as 0xAF and as the octal 0257 (2*64 + 5*8 + 7 = 175), while AF without its
// 0x is refused. Where the error text stops after the path, as in "data: " or "key: ", the words
// that follow are not checked. A row with an empty error describes an event that the boot does
// make, and must stay true of that boot.
const PartialCase kPartialCases[] = {
    {"MisspeltField", R"({"ev": "cmos.write", "ofset": 175})",
     "ofset: unknown field of cmos.write (expected ev, t_us, offset, size, data, status)"},
    {"FieldOfAnotherEvent", R"({"ev": "power_action", "key": "AUPO"})",
     "key: unknown field of power_action (expected ev, t_us, value)"},
    {"StateIsNotMatched", R"({"ev": "boot_end", "state": {}})",
     "state: unknown field of boot_end (expected ev, t_us, how, error)"},
    {"NumberOfTheWrongType", R"({"ev": "cmos.write", "offset": [175]})", "offset: expected a number, found an array"},
    {"NumberNotANumber", R"({"ev": "cmos.write", "offset": "AF"})",
     "offset: \"AF\" is not a number (write 172, \"172\" or \"0xAC\")"},
    {"BytesNotHex", R"({"ev": "cmos.write", "data": "0g"})", "data: "},
    {"GuidUnknown", R"({"ev": "InstallPpi", "guids": ["gNoSuchGuid"]})", "guids[0]: "},
    {"KeyTooLong", R"({"ev": "key.write", "key": "AUPOS"})", "key: "},
    {"HowUnknown", R"({"ev": "boot_end", "how": "done"})",
     "how: expected completed, reset, fault, internal, power_lost"},
    {"NumberInCSyntax", R"({"ev": "cmos.write", "offset": "0xAF", "data": "01"})", ""},
    {"NumberInOctal", R"({"ev": "cmos.write", "offset": "0257", "size": 1})", ""},
    {"NumberAsADecimalString", R"({"ev": "key.write", "key": "AUPO", "data": "01", "size": "1"})", ""},
    {"BytesInUpperCase", R"({"ev": "key.read", "key": "HBKP", "data": "00AABBCC00000000000000000000000000000000000000000000000000000000"})", ""},
    {"BytesInMixedCase", R"({"ev": "cmos.write", "offset": "0xD0", "data": "00aAbBcC00000000000000000000000000000000000000000000000000000000"})", ""},
    {"GuidByName", R"({"ev": "InstallPpi", "guids": ["EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI"]})", ""},
    {"GuidCanonicalInLowerCase", R"({"ev": "InstallPpi", "guids": ["17ee496a-d8e4-4b9a-94d1-ce8272300850"]})", ""},
    {"GuidOfALookup", R"({"ev": "LocatePpi", "guid": "gPowerActionPpiGuid", "instance": 0})", ""},
    {"StatusByNameAndSuccess", R"({"ev": "key.write", "key": "AUPO", "status": "EFI_SUCCESS"})", ""},
    {"HowAndTime", R"({"ev": "boot_end", "how": "completed", "t_us": 0})", ""},
};

class PartialEvent : public ::testing::TestWithParam<std::tuple<PartialCase, const char *, const char *>> {};

TEST_P(PartialEvent, IsReadAgainstTheEventsTable) {
  const auto &[c, list, command] = GetParam();
  ScratchDir dir;
  // The event becomes the sole element of the chosen list, as in {"calls": [EVENT]}, so an error
  // in it is at index 0.
  std::string scenario = RecoveryWith(std::string(R"({")") + list + R"(": [)" + c.event + "]}");
  // The machine stands before the boots in the text, so the first match is the value of HBKP. The
  // digits must be there: replace throws when find returns npos.
  scenario.replace(scenario.find("00112233"), 8, "00AABBCC");  // a key with hex letters
  const std::string file = dir.Write("s.json", scenario);
  const Invocation run = RunPeisim({command, file});
  const std::string where = std::string(list) + "[0].";
  // An empty error string begins with its terminating zero, so this asks whether the row expects a
  // refusal.
  if (*c.error) {
    EXPECT_EQ(run.exit_code, 2) << run.err << run.out;
    const std::string line = file + ": boots[0].expect." + where + c.error;
    // run reports the bad file on stderr and test on stdout, each with its own start of the line,
    // so the two streams are joined and searched for the part they share.
    EXPECT_NE((run.err + run.out).find(line), std::string::npos) << run.err << run.out;
  } else {
    // The same event that satisfies calls breaks not_calls. This proves that the event was
    // matched: one that matched nothing would give the two codes the other way round.
    EXPECT_EQ(run.exit_code, std::string(list) == "calls" ? 0 : 4) << run.err << run.out;
  }
}

// Each row runs in both lists and under both commands: 19 rows give 19 * 2 * 2 = 76 tests.
INSTANTIATE_TEST_SUITE_P(Expect, PartialEvent,
                         ::testing::Combine(::testing::ValuesIn(kPartialCases), ::testing::Values("calls", "not_calls"),
                                            ::testing::Values("run", "test")),
                         [](const auto &info) {
                           // The list and the command go into the name because the row's name
                           // alone would occur four times, and googletest wants names that differ.
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param) + "_" +
                                  std::get<2>(info.param);
                         });

// RCBA placed so that the module's 16-bit read of HSFS meets an 8-bit register: a fault.
constexpr const char *kFaulting = R"("machine": {"rcba": "0xE00F48A1"}, "boots": [{%s}])";

// boot is the inside of the boot's braces, so an empty text gives a boot without expectations. top
// goes before the machine and must bring its own comma, as "expect_exit": 1, does.
std::string Faulting(const std::string &boot, const std::string &top = "") {
  std::string text = kFaulting;
  text.replace(text.find("%s"), 2, boot);
  return "{" + top + text + "}";
}

struct ExitCase {
  const char *name;
  // A string rather than a pointer, because Faulting builds the text when the table is made.
  std::string scenario;
  int exit_code;
  const char *err;  // after "peisim: FILE: ", or empty
};

void PrintTo(const ExitCase &c, std::ostream *out) { *out << c.name; }

class ExpectExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExpectExit, SaysWhetherTheExpectationsHold) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", GetParam().scenario);
  const Invocation run = RunPeisim({"run", file});
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
  // A row without a message wants stderr empty, even when the exit code is 1.
  EXPECT_EQ(run.err, *GetParam().err ? "peisim: " + file + ": " + GetParam().err + "\n" : "");
}

// A fault ends in 1 unless an expectation or expect_exit allows it. A check that holds but says
// nothing of how the boot ended, such as installed, leaves it at 1; "how": "fault" makes it 0;
// "how": "completed" is then not met and makes it 4. expect_exit compares the code itself: 1
// wanted and 1 got is 0, 1 wanted and 0 got is 4.
INSTANTIATE_TEST_SUITE_P(
    Expect, ExpectExit,
    ::testing::Values(ExitCase{"FaultWithoutExpectations", Faulting(""), 1, ""},
                      ExitCase{"ExpectedFault", Faulting(R"("expect": {"how": "fault"})"), 0, ""},
                      ExitCase{"FaultNoExpectationAllowed", Faulting(R"("expect": {"installed": ["gBootStateModulePpiGuid"]})"), 1, ""},
                      ExitCase{"FaultWhereCompletionWanted", Faulting(R"("expect": {"how": "completed"})"), 4,
                               "boots[0].expect.how: want completed, got fault"},
                      ExitCase{"FaultAllowedByExpectExit", Faulting("", R"("expect_exit": 1, )"), 0, ""},
                      ExitCase{"ExpectExitNotMet", R"({"expect_exit": 1, "boots": [{}]})", 4,
                               "expect_exit: want 1, got 0"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
