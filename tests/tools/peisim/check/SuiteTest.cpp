// `peisim test` and `peisim bless`: a suite of scenario files checked in parallel with a
// line per file and JUnit XML, and expectations written from what a run did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

#include "sim/trace/Trace.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/check/Suite.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"

namespace test {
namespace {

using peisim::Json;

// The tests drive the commands test, bless, run and demo as a user would: scenario texts go into a
// scratch directory, RunPeisim runs a command, and the exit code, the two streams and the files
// left behind are compared. From `test`, 0 means that no scenario failed, 4 that an expectation
// was not met or a boot faulted, and 2 that a file or the usage is bad. The bless tests go full
// circle: what bless writes is handed to run or test, which must accept it. The CaseResult test
// alone runs no command.
constexpr const char *kPassing = R"({"boots": [{"expect": {"how": "completed", "power_action": null}}]})";
// The first boot expects nothing, so the failure is reported at boots[1], counted from 0.
constexpr const char *kFailing = R"({"boots": [{}, {"expect": {"patterns": [2]}}]})";
// maybe is not a value of how, so the file is refused when it is read and gives 2 rather than 4.
constexpr const char *kBad = R"({"boots": [{"expect": {"how": "maybe"}}]})";

// The name must be that of a built-in scenario, as the result of the lookup is dereferenced at
// once. The text is copied, so a test may edit it.
std::string BuiltinText(std::string_view name) { return std::string(peisim::FindBuiltinScenario(name)->text); }

TEST(Test, RunsEveryScenarioFileUnderThePathsWithALineEach) {
  ScratchDir dir;
  dir.Write("a-pass.json", kPassing);
  std::filesystem::create_directory(dir.path() / "more");
  dir.Write("more/b-fail.json", kFailing);
  dir.Write("more/notes.txt", "not a scenario");
  const std::string root = dir.path().string();
  // Two jobs may finish in either order, yet the lines below must come in the order of the paths.
  const Invocation run = RunPeisim({"test", root, "-j", "2"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  // notes.txt leaves no line and is in neither count: a folder gives only its scenario files. The
  // failure belongs on stdout, and stderr stays empty.
  EXPECT_EQ(run.out, "PASS " + root + "/a-pass.json\nFAIL " + root +
                         "/more/b-fail.json: boots[1].expect.patterns: want [2], got []\n1 passed, 1 failed\n");
  EXPECT_EQ(run.err, "");
}

struct SuiteCase {
  const char *name;
  std::vector<const char *> files;
  int exit_code;
};

void PrintTo(const SuiteCase &c, std::ostream *out) { *out << c.name; }

class SuiteExit : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SuiteExit, IsTheWorstOfTheResults) {
  ScratchDir dir;
  for (size_t i = 0; i < GetParam().files.size(); ++i) {
    dir.Write("s" + std::to_string(i) + ".json", GetParam().files[i]);
  }
  EXPECT_EQ(RunPeisim({"test", dir.path().string()}).exit_code, GetParam().exit_code);
}

// Worst is not the highest number: a bad file gives 2 and outweighs the 4 of a failed expectation.
// A fault that nothing allows is 4 here, where run gives 1 for the same machine.
INSTANTIATE_TEST_SUITE_P(Test, SuiteExit,
                         ::testing::Values(SuiteCase{"AllPass", {kPassing, kPassing}, 0},
                                           SuiteCase{"OneFails", {kPassing, kFailing}, 4},
                                           // a scenario without expectations passes when no boot faults
                                           SuiteCase{"NoExpectations", {R"({"boots": [{}]})"}, 0},
                                           SuiteCase{"UnexpectedFault", {R"({"machine": {"rcba": "0xE00F48A1"},
                                                                          "boots": [{}]})"}, 4},
                                           SuiteCase{"BadFileOutweighsAFailure", {kFailing, kBad, kPassing}, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Test, ABadFileIsReportedWhereAndWhatAndTheRestStillRun) {
  ScratchDir dir;
  const std::string bad = dir.Write("bad.json", kBad);
  const std::string good = dir.Write("good.json", kPassing);
  // The bad file comes first, so the PASS line proves that test went on after it.
  const Invocation run = RunPeisim({"test", bad, good});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "FAIL " + bad + ": boots[0].expect.how: expected completed, reset or fault\nPASS " + good +
                         "\n1 passed, 1 failed\n");
}

TEST(Test, APathThatIsNotThereIsBadUsage) {
  const Invocation run = RunPeisim({"test", "/nonexistent/scenarios"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: /nonexistent/scenarios: no such file or directory\n");
}

// Before, the message attribute repeated the body's first line, shown twice by viewers.
TEST(Test, JunitSaysEachFailureLineOnceAndEscapesThePath) {
  ScratchDir dir;
  const std::string pass = dir.Write("pass.json", kPassing);
  // The name holds characters that XML reserves, and the file gives patterns before how, while the
  // messages below come with how first.
  const std::string fail = dir.Write("fail<&>.json", R"({"boots": [{"expect": {"patterns": [2], "how": "reset"}}]})");
  const std::string xml = (dir.path() / "out.xml").string();
  ASSERT_EQ(RunPeisim({"test", pass, fail, "--junit", xml}).exit_code, 4);
  const std::string text = ReadText(xml);
  const std::string escaped = dir.path().string() + "/fail&lt;&amp;&gt;.json";
  const std::string line = escaped + ": boots[0].expect.how: want reset, got completed\n";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  // Searched from one past the first match, so a second copy of the line anywhere in the file
  // fails the test, in an attribute as well as in the body.
  EXPECT_EQ(text.find(escaped + ": boots[0].expect.how", text.find(line) + 1), std::string::npos) << text;
  EXPECT_NE(text.find("<failure message=\"2 expectations not met\">" + line + escaped +
                      ": boots[0].expect.patterns: want [2], got []\n</failure>"),
            std::string::npos)
      << text;
  // The class name is the folder with its first slash cut off and the others turned into dots:
  // /tmp/x becomes tmp.x. The test's name is the file's without .json.
  std::string folder = dir.path().string().substr(1);
  std::replace(folder.begin(), folder.end(), '/', '.');
  EXPECT_NE(text.find("<testcase classname=\"" + folder + "\" name=\"fail&lt;&amp;&gt;\" file=\"" + escaped + "\""),
            std::string::npos)
      << text;
}

// A file's name reaches the console and the JUnit file escaped: a newline in it cannot
// forge a PASS line, an ESC cannot drive the terminal, and a byte that is not UTF-8 breaks
// neither the worker's result (JSON) nor the XML, which read-junit.py parses as well.
TEST(Test, AFileNameIsEscapedOnEveryLineAndInTheXml) {
  ScratchDir dir;
  // Here the escapes make real bytes: a newline, an ESC and 0xFF, which occurs nowhere in UTF-8.
  const std::string odd = "odd\nPASS forged\x1b[31m\xff";
  // Here the backslashes are doubled, so the expected text holds the escapes spelt out in plain
  // characters.
  const std::string shown = dir.path().string() + "/odd\\nPASS forged\\x1b[31m\\xff";
  dir.Write(odd + ".json", kPassing);
  dir.Write(odd + "-skip.json", R"({"skip": "not\u001b[2J now", "boots": [{}]})");
  const std::string xml = (dir.path() / "out.xml").string();
  const Invocation run = RunPeisim({"test", dir.path().string(), "--junit", xml});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The skipped file comes first because its name goes on with a hyphen (0x2D) where the other has
  // a dot (0x2E). A skipped scenario leaves the exit code at 0.
  EXPECT_EQ(run.out, "SKIP " + shown + "-skip.json: not\\x1b[2J now\nPASS " + shown + ".json\n1 passed, 0 failed, 1 skipped\n");
  const Invocation list = RunPeisim({"test", dir.path().string(), "--list"});
  EXPECT_EQ(list.out, shown + "-skip.json\n" + shown + ".json\n");
  const std::string text = ReadText(xml);
  // In the XML the newline stays a newline, while ESC, which XML 1.0 does not allow, and the byte
  // that is not UTF-8 are spelt out.
  EXPECT_NE(text.find("file=\"" + dir.path().string() + "/odd\nPASS forged\\x1b[31m\\xff.json\""), std::string::npos)
      << text;
}

// The acceptance's change in a copy: the line names the file, the path and both values.
TEST(Test, AChangedExpectationInACopyOfABuiltinFailsWithItsLine) {
  ScratchDir dir;
  std::string text = BuiltinText("stuck-request");
  const std::string second = R"("cmos": {"0xAF": "0x02"})";
  // The search depends on the spacing of the built-in file. Without a match replace would throw,
  // so the test stops here first.
  ASSERT_NE(text.find(second), std::string::npos);
  // Only the first occurrence is changed, so the other expectations still hold and there is a
  // single failure to report.
  text.replace(text.find(second), second.size(), R"("cmos": {"0xAF": "0x03"})");
  const std::string file = dir.Write("stuck-request.json", text);
  const Invocation run = RunPeisim({"test", file});
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.out, "FAIL " + file + ": boots[1].expect.cmos.0xAF: want 0x03, got 0x02\n0 passed, 1 failed\n");
}

// Every built-in scenario blessed as it is comes back as it is: its expectations hold and
// bless merges into them. Blessed from nothing, it passes, and pins no key it only read.
class BlessBuiltin : public ::testing::TestWithParam<std::string> {};

TEST_P(BlessBuiltin, AsItIsComesBackTheSame) {
  const Json original = Json::parse(BuiltinText(GetParam()));
  const Invocation run = RunPeisim({"bless", GetParam()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Json blessed = Json::parse(run.out);
  // Parsed values are compared, so spacing does not matter, but a value spelt anew does, such as 2
  // for "0x02".
  EXPECT_EQ(blessed, original);
}

TEST_P(BlessBuiltin, FromNothingPassesAndPinsOnlyKeysTheModuleWrote) {
  ScratchDir dir;
  const Json original = Json::parse(BuiltinText(GetParam()));
  Json stripped = original;
  // Without any expect, bless has nothing to merge into and must write all of it from the run.
  for (Json &boot : stripped["boots"]) boot.erase("expect");
  const std::string file = dir.Write("s.json", stripped.dump());
  const std::string out = (dir.path() / "blessed.json").string();
  ASSERT_EQ(RunPeisim({"bless", file, "-o", out}).exit_code, 0);
  EXPECT_EQ(RunPeisim({"test", out}).exit_code, 0);
  const Json blessed = Json::parse(ReadText(out));
  // The trace is taken of the built-in itself, whose machine and boots are those of the stripped
  // copy; --trace - puts it on stdout.
  const std::string trace = RunPeisim({"run", GetParam(), "--trace", "-"}).out;
  for (const Json &boot : blessed["boots"]) {
    const Json keys = boot["expect"].value("keys", Json::object());
    for (const auto &[key, data] : keys.items()) {
      // null pins an absent key, for which there need be no write in the trace.
      if (data.is_null()) continue;
      EXPECT_NE(trace.find(R"("ev":"key.write","key":")" + key + "\""), std::string::npos) << key;
    }
  }
}

std::vector<std::string> BuiltinNames() {
  std::vector<std::string> names;
  for (const peisim::EmbeddedFile &file : peisim::EmbeddedScenarioFiles()) names.emplace_back(file.stem);
  return names;
}

INSTANTIATE_TEST_SUITE_P(Bless, BlessBuiltin, ::testing::ValuesIn(BuiltinNames()), [](const auto &info) {
  // googletest allows only letters, digits and underscores in a test's name, so recovery-road
  // becomes recovery_road.
  return std::regex_replace(info.param, std::regex("-"), "_");
});

TEST(Bless, KeepsHandWrittenCallsAndWritesToTheOutputFile) {
  ScratchDir dir;
  // how is wrong on purpose, as the boot completes, while the two call lists hold.
  const std::string file = dir.Write("s.json", R"({"boots": [{"expect": {"how": "fault",
      "calls": [{"ev": "entry"}], "not_calls": [{"ev": "pulse"}]}}]})");
  const std::string out = (dir.path() / "blessed.json").string();
  // --update lets bless replace the wrong how; with -o the scenario goes to the file and stdout
  // stays empty.
  const Invocation run = RunPeisim({"bless", file, "-o", out, "--update"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const Json expect = Json::parse(ReadText(out))["boots"][0]["expect"];
  EXPECT_EQ(expect["how"], "completed");
  EXPECT_EQ(expect["calls"], Json::parse(R"([{"ev": "entry"}])"));
  EXPECT_EQ(expect["not_calls"], Json::parse(R"([{"ev": "pulse"}])"));
  EXPECT_EQ(RunPeisim({"run", out}).exit_code, 0);
}

struct Merged {
  const char *name;
  const char *scenario;
  std::vector<std::string> args;  // after "bless FILE"
  const char *expect;             // boots[0].expect after, the fields given
  int exit_code;
  const char *err;                // "@" for the file
};

void PrintTo(const Merged &c, std::ostream *out) { *out << c.name; }

class BlessMerge : public ::testing::TestWithParam<Merged> {};

// Before, bless rewrote the expect from the run: a byte the module does not write, a whole
// cmos check and a deliberately wrong value were dropped or replaced with exit 0, and keys
// the module only read were pinned.
TEST_P(BlessMerge, KeepsWhatHoldsAndSaysWhatDoesNot) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", GetParam().scenario);
  std::vector<std::string> args = {"bless", file};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Invocation run = RunPeisim(args);
  EXPECT_EQ(run.exit_code, GetParam().exit_code) << run.err;
  EXPECT_EQ(run.err, std::regex_replace(GetParam().err, std::regex("@"), file));
  // stdout is parsed even in the row that ends in 4: bless prints the merged scenario along with
  // its complaint.
  const Json expect = Json::parse(run.out)["boots"][0]["expect"];
  const Json wanted = Json::parse(GetParam().expect);
  for (const auto &[field, value] : wanted.items()) {
    // A field named in the table is compared whole. In the keys row this means "SIP " and SPDO and
    // nothing else, so a pinned SIPB, which the module only read, would fail it. A missing field
    // compares as the word absent, which keeps the failure readable.
    EXPECT_EQ(expect.contains(field) ? expect[field] : Json("absent"), value) << field << " in " << expect.dump();
  }
}

// One boot of this sequence leaves 0xAF at 0x01. The module does not write 0xAC, which stays at
// the 3 given here. Counted puts the expect object in place of %s.
constexpr const char *kCountedRequest = R"({"machine": {"cmos": {"0xAC": 3}, "keys": {"SIPB": "00"}},
    "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"], "expect": %s}]})";

std::string Counted(const std::string &expect) {
  std::string text = kCountedRequest;
  return text.replace(text.find("%s"), 2, expect);
}

// The table below keeps pointers into these three strings, so they must live at namespace scope:
// the c_str() of a temporary would dangle by the time a test runs.
const std::string kByteNotWritten = Counted(R"({"cmos": {"0xAC": 3}})");
const std::string kWrongCount = Counted(R"({"cmos": {"0xAF": 7}, "how": "completed"})");
const std::string kNoCmosWritten = R"({"boots": [{"sequence": ["dispatch"], "expect": {"cmos": {"0x10": 0}}}]})";

// A hand-written value stays as it is spelt, so 0xAC keeps the number 3 while the value that bless
// adds for 0xAF is the text 0x01. A wrong value is told on stderr either way: kept, which ends in
// 4, or replaced under --update, which ends in 0. In the boot that writes no CMOS, the
// hand-written check of 0x10 must stay too.
INSTANTIATE_TEST_SUITE_P(
    Bless, BlessMerge,
    ::testing::Values(
        Merged{"AByteTheModuleDoesNotWriteStays", kByteNotWritten.c_str(), {},
               R"({"cmos": {"0xAC": 3, "0xAF": "0x01"}, "boot_mode": "BOOT_ON_FLASH_UPDATE"})", 0, ""},
        Merged{"ACmosCheckOfABootThatWritesNoneStays", kNoCmosWritten.c_str(), {}, R"({"cmos": {"0x10": 0}})", 0, ""},
        Merged{"AKeyTheModuleOnlyReadsIsNotPinned", kByteNotWritten.c_str(), {}, R"({"keys": {"SIP ": "10", "SPDO": "01"}})",
               0, ""},
        Merged{"AWrongValueIsSaidAndKept", kWrongCount.c_str(), {}, R"({"cmos": {"0xAF": 7}, "how": "completed"})", 4,
               "peisim: @: boots[0].expect.cmos.0xAF: want 0x07, got 0x01: kept (bless --update replaces it)\n"},
        Merged{"AWrongValueIsReplacedWithUpdate", kWrongCount.c_str(), {"--update"}, R"({"cmos": {"0xAF": "0x01"}})", 0,
               "peisim: @: boots[0].expect.cmos.0xAF: want 0x07, got 0x01: replaced\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Bless, InPlaceReplacesTheScenarioFileWhole) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", kWrongCount);
  // Without --update the wrong 7 stays in the file and the exit code is 4. Nothing is printed on
  // stdout because the file itself takes the result.
  const Invocation kept = RunPeisim({"bless", "-i", file});
  EXPECT_EQ(kept.exit_code, 4);
  EXPECT_EQ(kept.out, "");
  EXPECT_EQ(Json::parse(ReadText(file))["boots"][0]["expect"]["cmos"], Json::parse(R"({"0xAF": 7})"));
  EXPECT_EQ(RunPeisim({"bless", "--in-place", "--update", file}).exit_code, 0);
  EXPECT_EQ(RunPeisim({"test", file}).exit_code, 0);
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"s.json"});  // no temporary file left
  const std::string blessed = ReadText(file);
  // Blessing a file whose expectations hold must leave it the same to the byte.
  EXPECT_EQ(RunPeisim({"bless", "-i", file}).exit_code, 0);
  EXPECT_EQ(ReadText(file), blessed);

  // -i already names the output, so -o beside it is bad usage.
  EXPECT_EQ(RunPeisim({"bless", "-i", file, "-o", "x.json"}).exit_code, 2);
  const Invocation builtin = RunPeisim({"bless", "-i", "recovery-road"});
  EXPECT_EQ(builtin.exit_code, 2);
  EXPECT_EQ(builtin.err, "peisim: --in-place: scenarios/recovery-road.json is not a file to write back\n");
}

TEST(Bless, NeverWritesOverTheScenarioFile) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", kPassing);
  const Invocation run = RunPeisim({"bless", file, "-o", file});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + file + ": --output is the scenario file: an output never overwrites an input\n");
  EXPECT_EQ(ReadText(file), kPassing);
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// The report's title says where the machine came from when it is not the scenario's.
TEST(StateRun, TheReportSaysTheMachineCameFromTheStateFile) {
  ScratchDir dir;
  const std::string scenario = dir.Write("s.json", R"({"name": "s", "boots": [{}]})");
  const std::string state = (dir.path() / "machine.json").string();
  // The state file does not exist yet: this run starts from the scenario's machine and leaves its
  // state there for the second.
  const Invocation first = RunPeisim({"run", scenario, "--state", state});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out.find("state file"), std::string::npos);
  const Invocation second = RunPeisim({"run", scenario, "--state", state});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // the second line, wrapped as the report wraps a long path
  EXPECT_EQ(second.out.find("s\nmachine from the state file"), 0u) << second.out;
  // find returns the largest number when the phrase is missing, so this also fails when it is not
  // in the report at all.
  EXPECT_LT(second.out.find("not the scenario's"), second.out.find("Boot 1")) << second.out;
}

}  // namespace
}  // namespace test

namespace test {
namespace {

struct FailedCall {
  const char *name;
  const char *rule;
  const char *shown;  // in the report, its lines joined
};

void PrintTo(const FailedCall &c, std::ostream *out) { *out << c.name; }

class ReportFailedCall : public ::testing::TestWithParam<FailedCall> {};

// Before the fix a failed InstallPpi read "installed X (EFI_OUT_OF_RESOURCES)", as a success.
TEST_P(ReportFailedCall, ReadsAsFailed) {
  ScratchDir dir;
  const std::string file = dir.Write(
      "s.json", std::string(R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [{"fail": [)") + GetParam().rule + "]}]}");
  const Invocation run = RunPeisim({"run", file});
  std::string report = run.out;
  // Joins wrapped lines: a newline and the indent after it become one space, so that the words
  // looked for may lie across a line break. The replacement holds no newline, so the next search
  // can start at the same place. Lines that are not indented keep their newline.
  for (size_t at = report.find("\n "); at != std::string::npos; at = report.find("\n ", at)) {
    const size_t end = report.find_first_not_of(' ', at + 1);
    report.replace(at, end - at, " ");
  }
  EXPECT_NE(report.find(GetParam().shown), std::string::npos) << run.out;
}

// nth 2 fails the second NotifyPpi of the boot, which is the one for the permanent memory PPI; the
// rule leaves the first alone.
INSTANTIATE_TEST_SUITE_P(
    Report, ReportFailedCall,
    ::testing::Values(
        FailedCall{"InstallPpi",
                   R"({"call": "InstallPpi", "guid": "EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI", "status": "EFI_OUT_OF_RESOURCES"})",
                   "install failed EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI (EFI_OUT_OF_RESOURCES)"},
        FailedCall{"NotifyPpi", R"({"call": "NotifyPpi", "status": "EFI_OUT_OF_RESOURCES", "nth": 2})",
                   "notify failed on EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI (EFI_OUT_OF_RESOURCES)"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test

namespace test {
namespace {

// Before the fix the third boot of a stuck request read "0xAF 02->00", hiding the count of
// 3 that dropped the request, and a count raised and lowered read as untouched.
TEST(Report, TheAttemptCountShowsEveryValueTheBootWrote) {
  const Invocation stuck = RunPeisim({"demo", "stuck-request"});
  // The third boot begins at 2, raises the count to 3 and drops the request by writing 0. The
  // newline in the text looked for keeps a longer chain from passing.
  EXPECT_NE(stuck.out.find("attempt count     0xAF 02->03->00\n"), std::string::npos) << stuck.out;
  const Invocation road = RunPeisim({"demo", "recovery-road"});
  // In one boot 0 becomes 1 and then 0 again; the first and last values alone would look like no
  // change.
  EXPECT_NE(road.out.find("attempt count     0xAF 00->01->00\n"), std::string::npos) << road.out;
}

TEST(Report, EachBootStartsWithAOneLineVerdict) {
  const Invocation stuck = RunPeisim({"demo", "stuck-request"});
  // The attempts run on from boot to boot, since the count is kept in CMOS. The third reaches the
  // limit, so that boot is a normal one.
  for (const char *line : {"Boot 1: recovery, attempt 1 of 3\n", "Boot 2: recovery, attempt 2 of 3\n",
                           "Boot 3: normal boot, attempt 3 of 3, request dropped\n"}) {
    EXPECT_NE(stuck.out.find(line), std::string::npos) << line << stuck.out;
  }
  const Invocation road = RunPeisim({"demo", "recovery-road"});
  EXPECT_NE(road.out.find("Boot 1: recovery, attempt 1 of 3, closed by finalisation\n"), std::string::npos);
  const Invocation s3 = RunPeisim({"demo", "s3-resume"});
  EXPECT_NE(s3.out.find("Boot 1: S3 resume\n"), std::string::npos);
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// A boot's absent PPIs and fault rules are said in its part of the report, under the
// attempt count, so that what the module did can be read against what it met.
TEST(Report, ListsTheBootsAbsentPpisAndFaultRules) {
  ScratchDir dir;
  // Boot 1 has neither list and serves as the contrast. Boot 2 names PULSE_PPI first, but the
  // report prints CMOS_ACCESS_PPI before it.
  const std::string file = dir.Write("s.json", R"({"boots": [{}, {"absent": ["PULSE_PPI", "CMOS_ACCESS_PPI"],
      "fail": [{"call": "key.read", "key": "SIPB"}, {"call": "cmos.write", "offset": "0xAF", "nth": 2,
                "status": "EFI_NOT_READY"}]}]})");
  const Invocation run = RunPeisim({"run", file});
  const std::string second = run.out.substr(run.out.find("Boot 2"));
  // A rule without a status is printed with EFI_DEVICE_ERROR, the one it gives by default, and nth
  // 2 is printed as call 2.
  EXPECT_NE(second.find("  attempt count     0xAF 00\n"
                        "  absent            CMOS_ACCESS_PPI; PULSE_PPI\n"
                        "  fail rules        key.read \"SIPB\" -> EFI_DEVICE_ERROR;\n"
                        "                    cmos.write 0xAF, call 2 -> EFI_NOT_READY\n"),
            std::string::npos)
      << run.out;
  const std::string first = run.out.substr(0, run.out.find("Boot 2"));
  EXPECT_EQ(first.find("absent"), std::string::npos);
  EXPECT_EQ(first.find("fail rules"), std::string::npos);
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// A scenario of `n` CMOS expectations that fail (the module writes none of these bytes).
std::string FailingCmos(int n) {
  std::string cmos;
  // The digits are made as decimal but read as hexadecimal: 10 + i gives 0x10 to 0x19 for the
  // first ten and then 0x20 and 0x21, with 0x1A to 0x1F left out.
  for (int i = 0; i < n; ++i) cmos += (i ? ", " : "") + std::string("\"0x") + std::to_string(10 + i) + "\": 7";
  return R"({"boots": [{"expect": {"cmos": {)" + cmos + "}}}]}";
}

// The fault breaks how and is also a fault that nothing allows, so this one boot gives two
// messages.
constexpr const char *kCrashExpectedToComplete =
    R"({"machine": {"rcba": "0xE00F48A1"}, "boots": [{"expect": {"how": "completed"}}]})";

struct Shown {
  const char *name;
  std::string scenario;
  std::vector<std::string> args;       // after "test FILE"
  std::vector<std::string> lines;      // that the output holds, "@" for the file
  std::vector<std::string> not_lines;  // that it does not
};

void PrintTo(const Shown &c, std::ostream *out) { *out << c.name; }

class ConsoleShows : public ::testing::TestWithParam<Shown> {};

// Before, the console showed one failed expectation of a scenario and no count of the rest,
// and a crash under a failed `how` without the line that names the instruction.
TEST_P(ConsoleShows, EveryFailureAndAnUnexpectedFaultWithItsMessage) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", GetParam().scenario);
  std::vector<std::string> args = {"test", file};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Invocation run = RunPeisim(args);
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const auto with_file = [&](std::string text) { return std::regex_replace(text, std::regex("@"), file); };
  for (const std::string &line : GetParam().lines) {
    EXPECT_NE(run.out.find(with_file(line) + "\n"), std::string::npos) << with_file(line) << "\nin\n" << run.out;
  }
  for (const std::string &line : GetParam().not_lines) {
    // No newline is added here: the text must not occur even in the middle of a line.
    EXPECT_EQ(run.out.find(with_file(line)), std::string::npos) << with_file(line) << "\nin\n" << run.out;
  }
}

// With 12 failures the bytes run from 0x10 to 0x21. The first ten end at 0x19, and 0x20 and 0x21
// are the 2 more; -v prints all 12 and the report, and no such line. Only the first message of a
// file begins with FAIL, and the others are indented by five spaces. A crash under a failed how
// has the fault's message first, so the how line is an indented one.
INSTANTIATE_TEST_SUITE_P(
    Test, ConsoleShows,
    ::testing::Values(
        Shown{"ThreeFailures",
              FailingCmos(3),
              {},
              {"FAIL @: boots[0].expect.cmos.0x10: want 0x07, got 0x00", "     @: boots[0].expect.cmos.0x11: want 0x07, got 0x00",
               "     @: boots[0].expect.cmos.0x12: want 0x07, got 0x00", "0 passed, 1 failed"},
              {"more"}},
        Shown{"TwelveFailuresCutAtTen",
              FailingCmos(12),
              {},
              {"     @: boots[0].expect.cmos.0x19: want 0x07, got 0x00",
               "     @: and 2 more (-v shows them, --junit writes them)"},
              {"0x20:"}},
        Shown{"TwelveFailuresAllWithVerbose",
              FailingCmos(12),
              {"-v"},
              {"     @: boots[0].expect.cmos.0x21: want 0x07, got 0x00", "  end               completed after 0.000 s"},
              {"more"}},
        Shown{"CrashUnderAFailedHow",
              kCrashExpectedToComplete,
              {},
              {"     @: boots[0].expect.how: want completed, got fault"},
              {}},
        Shown{"QuietShowsOnlyTheFailures",
              FailingCmos(1),
              {"-q"},
              {"FAIL @: boots[0].expect.cmos.0x10: want 0x07, got 0x00"},
              {"PASS"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Test, AnUnexpectedFaultComesFirstWithWhatTheModuleDid) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", kCrashExpectedToComplete);
  const Invocation run = RunPeisim({"test", file});
  // rfind from position 0 asks whether the output begins with this text, so the fault must come
  // before the failed how.
  EXPECT_EQ(run.out.rfind("FAIL " + file + ": boots[0]: a module fault that no expectation allows: ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("allows: access outside the modelled hardware: 16-bit read of the 8-bit register GEN_PMCON_3"),
            std::string::npos)
      << run.out;
}

// The scenarios `test --list` picks from the tree, relative to it.
std::vector<std::string> Listed(const ScratchDir &dir, const std::vector<std::string> &selection) {
  std::vector<std::string> args = {"test", dir.path().string(), "--list"};
  args.insert(args.end(), selection.begin(), selection.end());
  const Invocation run = RunPeisim(args);
  std::vector<std::string> listed;
  const std::string root = dir.path().string() + "/";
  std::istringstream lines(run.out);
  // The scratch directory differs from run to run, so its path is cut off; a line that does not
  // begin with it is kept whole.
  for (std::string line; std::getline(lines, line);) listed.push_back(line.rfind(root, 0) == 0 ? line.substr(root.size()) : line);
  // A refusal becomes an element of the list too, so that a row can expect it like any other
  // result.
  if (run.exit_code != 0) listed.push_back("exit " + std::to_string(run.exit_code) + ": " + run.err);
  return listed;
}

struct Pick {
  const char *name;
  std::vector<std::string> selection;
  std::vector<std::string> listed;
};

void PrintTo(const Pick &c, std::ostream *out) { *out << c.name; }

class Selections : public ::testing::TestWithParam<Pick> {};

TEST_P(Selections, PickTheScenariosAsPytestWould) {
  ScratchDir dir;
  // Six files are written and four are to be found: a folder or file whose name begins with a dot
  // is passed over.
  for (const char *folder : {"road", "road/state", ".hidden"}) std::filesystem::create_directories(dir.path() / folder);
  dir.Write("road/recovery.json", kPassing);
  dir.Write("road/s3-recovery.json", kPassing);
  dir.Write("road/state/recovery-with-state.json", kPassing);
  dir.Write("named.json", R"({"name": "Flash Update", "boots": [{}]})");
  dir.Write(".hidden/recovery.json", kPassing);
  dir.Write("road/.recovery.json", kPassing);
  EXPECT_EQ(Listed(dir, GetParam().selection), GetParam().listed);
}

INSTANTIATE_TEST_SUITE_P(
    Test, Selections,
    ::testing::Values(
        Pick{"All", {}, {"named.json", "road/recovery.json", "road/s3-recovery.json", "road/state/recovery-with-state.json"}},
        Pick{"Word", {"-k", "recovery"}, {"road/recovery.json", "road/s3-recovery.json", "road/state/recovery-with-state.json"}},
        Pick{"WordOfTheNameCaseIgnored", {"-k", "flash"}, {"named.json"}},
        Pick{"AndNot", {"-k", "recovery and not (s3 or state)"}, {"road/recovery.json"}},
        Pick{"Or", {"--filter", "s3 or update"}, {"named.json", "road/s3-recovery.json"}},
        Pick{"ExcludeAFolder", {"-k", "recovery", "--exclude", "*/state"}, {"road/recovery.json", "road/s3-recovery.json"}},
        Pick{"ExcludeTwice", {"--exclude", "*/s3-*", "--exclude", "*named*"}, {"road/recovery.json", "road/state/recovery-with-state.json"}},
        Pick{"NoneLeftIsRefused", {"-k", "nothing"}, {"exit 2: peisim: no scenario of the 4 found is selected by -k \"nothing\"\n"}},
        Pick{"ExpressionUnfinished", {"-k", "recovery and"},
             {"exit 2: peisim: -k: a word missing at the end in \"recovery and\" (words with and, or, not and parentheses)\n"}},
        Pick{"ParenthesisOpen", {"-k", "(s3"},
             {"exit 2: peisim: -k: a \"(\" without its \")\" in \"(s3\" (words with and, or, not and parentheses)\n"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Test, ASkippedScenarioAndAnExploreFileAreSkippedWithTheirWord) {
  ScratchDir dir;
  // The expectation is one that would fail, since the boot completes. The exit code of 0 below
  // thus proves that test did not check it.
  const std::string skipped = dir.Write("a.json", R"({"skip": "needs --state", "boots": [{"expect": {"how": "reset"}}]})");
  const std::string explore = dir.Write("b.json", R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})");
  const std::string pass = dir.Write("c.json", kPassing);
  const std::string xml = (dir.path() / "out.xml").string();
  const Invocation run = RunPeisim({"test", dir.path().string(), "--junit", xml});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "SKIP " + skipped + ": needs --state\nSKIP " + explore +
                         ": an explore file (vary): peisim explore runs it\nPASS " + pass +
                         "\n1 passed, 0 failed, 2 skipped\n");
  EXPECT_NE(ReadText(xml).find("<skipped message=\"needs --state\"/>"), std::string::npos);
  // run does not skip: the expectation is checked
  EXPECT_EQ(RunPeisim({"run", skipped}).exit_code, 4);
}

TEST(Test, ASkipWithoutAReasonIsABadFile) {
  ScratchDir dir;
  const std::string file = dir.Write("s.json", R"({"skip": "", "boots": [{}]})");
  // An empty reason is refused when the scenario is read, so run refuses it as well, although run
  // does not skip.
  const Invocation run = RunPeisim({"run", file});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + file + ": skip: say why the scenario is skipped\n");
}

TEST(Test, ResultsReadBackFromTheirJson) {
  peisim::CaseResult result;
  result.file = "docs/x.json";
  result.name = "x";
  result.kind = peisim::CaseResult::Kind::kFail;
  result.faults = {"docs/x.json: boots[0]: a module fault"};
  result.failures = {"docs/x.json: boots[0].expect.how: want completed, got fault"};
  result.skip = "";
  // A quarter is exact in binary, so the number can come back the same from its text.
  result.seconds = 0.25;
  result.report = "Boot 1: ...\n";
  const peisim::CaseResult back = peisim::CaseResult::FromJson(result.ToJson());
  EXPECT_EQ(back.ToJson(), result.ToJson());
  EXPECT_EQ(back.kind, result.kind);
}

}  // namespace
}  // namespace test
