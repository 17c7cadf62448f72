// The built-in scenarios: each runs, reads well in 80 columns and shows the behaviour it
// is there to show; `show` prints a file that runs as the same scenario.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"

namespace peisim {
// It has to be in peisim, the namespace of EmbeddedFile, for GoogleTest to find it by
// argument-dependent lookup.
void PrintTo(const EmbeddedFile &file, std::ostream *out) { *out << file.stem; }
}  // namespace peisim

namespace test {
namespace {

using peisim::EmbeddedFile;

class BuiltinScenario : public ::testing::TestWithParam<EmbeddedFile> {
 protected:
  std::string name() const { return std::string(GetParam().stem); }
};

// Standard error must be empty as well, so a scenario that runs but prints a warning fails here.
TEST_P(BuiltinScenario, RunsEveryBootAndReportsWithin80Columns) {
  const Invocation run = RunPeisim({"demo", name()});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// The printed JSON is saved under another file name and run from there, so the scenario's name has
// to come from the text itself. Both runs write their trace to standard output, which compares the
// boots event by event and not just in the report.
TEST_P(BuiltinScenario, ShowPrintsAFileThatRunsTheSame) {
  ScratchDir dir;
  const Invocation show = RunPeisim({"show", name()});
  ASSERT_EQ(show.exit_code, 0);
  EXPECT_EQ(peisim::Json::parse(show.out)["name"], name());
  const std::string file = dir.Write("copy.json", show.out);
  EXPECT_EQ(RunPeisim({"run", file, "--trace", "-"}).out, RunPeisim({"demo", name(), "--trace", "-"}).out);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, BuiltinScenario, ::testing::ValuesIn(peisim::EmbeddedScenarioFiles()),
                         [](const auto &info) {
                           std::string name(info.param.stem);
                           // GoogleTest does not accept a hyphen in a test name, so "s3-resume"
                           // becomes "s3_resume".
                           for (char &c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// The names are written out here, so removing or renaming one of these scenarios fails the test.
// Adding one does not.
TEST(BuiltinScenarios, ListsEachOnOneLineWithItsDescription) {
  const Invocation run = RunPeisim({"scenarios"});
  ASSERT_EQ(run.exit_code, 0);
  for (const char *name : {"recovery-road", "stuck-request", "request-one", "flash-update", "s3-resume",
                           "bbad-fault", "rtc-power-loss", "hibernation-scrub"}) {
    const EmbeddedFile *file = peisim::FindBuiltinScenario(name);
    ASSERT_NE(file, nullptr) << name;
    const std::string description = peisim::BuiltinDescription(*file);
    EXPECT_FALSE(description.empty()) << name;
    // The two spaces after the name stop a longer name that begins the same way from passing for
    // it.
    EXPECT_NE(run.out.find(std::string(name) + "  "), std::string::npos) << name;
    // The newline makes the description end its line, so one that was cut short or wrapped is not
    // found.
    EXPECT_NE(run.out.find(description + "\n"), std::string::npos) << name;
  }
}

struct Behaviour {
  const char *scenario;
  std::vector<std::string> lines;  // in the report, each whole and in this order
};

void PrintTo(const Behaviour &behaviour, std::ostream *out) { *out << behaviour.scenario; }

class ScenarioReport : public ::testing::TestWithParam<Behaviour> {};

// Each search starts where the last match ended, so lines that are all present but in another
// order fail. Lines in between are allowed, which lets a case list only those that matter to it.
TEST_P(ScenarioReport, ShowsWhatTheScenarioIsFor) {
  const Invocation run = RunPeisim({"demo", GetParam().scenario});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  size_t from = 0;
  for (const std::string &line : GetParam().lines) {
    const size_t at = run.out.find(line + "\n", from);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\nin:\n" << run.out;
    // Stops at the newline of the line just found, so the same line listed twice would need to be
    // in the report twice.
    from = at + line.size();
  }
}

// The numbers have to agree from line to line. In stuck-request the count is found at 2, raised to
// 3, the last attempt allowed, and set to 0 along with the request at 0xAC. In bbad-fault a wait
// of 2.000 s and a pattern of 4.300 s put memory discovery at 6.300 s. A change to the report's
// wording or column layout means changing these strings too.
const Behaviour kBehaviours[] = {
    {"recovery-road",
     {"  boot mode         BOOT_WITH_FULL_CONFIGURATION -> BOOT_IN_RECOVERY_MODE",
      "  attempt count     0xAF 00->01->00", "  memory discovered HOB gBootFlagHobGuid=00; CMOS 0xAF 00->01;",
      "  finalisation      keys \"SPDO\"=00 \"SIP \"=11;",
      "                    CMOS 0xAF 01->00, 0xD0..0xEF 32 bytes, 0xF0 00->41;",
      "                    keys \"AUPO\"=01; power action 2", "  end               completed after 0.000 s"}},
    {"stuck-request",
     {"Boot 3: normal boot, attempt 3 of 3, request dropped", "  boot mode         BOOT_WITH_FULL_CONFIGURATION (unchanged)",
      "  request           0x3D 00, 0xAC 02->00", "  attempt count     0xAF 02->03->00",
      "  memory discovered HOB gBootFlagHobGuid=00; CMOS 0xAF 02->03->00, 0xAC 02->00"}},
    {"request-one",
     {"                    pattern 0 (SOS): 19 steps in 6.200 s",
      "  end               completed after 8.200 s"}},
    {"bbad-fault",
     {"                    wait 2.000 s; pattern 4 (five blinks): 11 steps in 4.300 s;",
      "                    notify on EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI;",
      "  memory discovered at 6.300 s; HOB gBootFlagHobGuid=00"}},
    {"hibernation-scrub",
     {"                    CMOS 0x80..0x83 \"ZOVA\"->\"DEAD\";",
      "                    deleted variable ZuHibernateRTCVariables;"}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, ScenarioReport, ::testing::ValuesIn(kBehaviours), [](const auto &info) {
  std::string name(info.param.scenario);
  // The same change of hyphens as for the suite above: "bbad-fault" runs as "bbad_fault".
  for (char &c : name) c = c == '-' ? '_' : c;
  return name;
});

}  // namespace
}  // namespace test
