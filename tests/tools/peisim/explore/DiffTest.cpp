// peisim diff: two builds of the module booted on the same scenarios, their traces
// compared event by event, and the first difference shown with both sides.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/explore/Diff.h"

namespace test {
namespace {

using peisim::explore::FirstDifference;

// One case for FirstDifference: the two traces and the index it must report.
struct Traces {
  const char *name;
  std::vector<int> a, b;  // each event's seq
  // Empty when the traces are equal. When one trace is a prefix of the other it is the shorter
  // length: {1, 2} against {1, 2, 3} differ at 2.
  std::optional<size_t> differs_at;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the struct's raw bytes.
void PrintTo(const Traces &t, std::ostream *out) { *out << t.name; }

// Each event holds nothing but its seq, so two events are equal exactly when their numbers are.
std::vector<Json> Events(const std::vector<int> &seqs) {
  std::vector<Json> events;
  for (int seq : seqs) events.push_back({{"seq", seq}});
  return events;
}

class TraceDifferences : public ::testing::TestWithParam<Traces> {};

TEST_P(TraceDifferences, StartAtTheFirstEventThatDiffers) {
  const auto difference = FirstDifference(Events(GetParam().a), Events(GetParam().b));
  // An assert, because past the next line both optionals must hold a value for differs_at to be
  // dereferenced.
  ASSERT_EQ(difference.has_value(), GetParam().differs_at.has_value());
  if (!difference) return;
  EXPECT_EQ(difference->index, *GetParam().differs_at);
  // The event expected on one side, or a null Json when that trace has already ended. In
  // OneEndsFirst the index is 2: side a, of size 2, gives null and side b gives seq 3.
  const auto side = [&](const std::vector<int> &seqs) {
    return difference->index < seqs.size() ? Json{{"seq", seqs[difference->index]}} : Json();
  };
  EXPECT_EQ(difference->a, side(GetParam().a));
  EXPECT_EQ(difference->b, side(GetParam().b));
}

INSTANTIATE_TEST_SUITE_P(Diff, TraceDifferences,
                         ::testing::Values(Traces{"Equal", {1, 2, 3}, {1, 2, 3}, std::nullopt},
                                           Traces{"InTheMiddle", {1, 2, 3}, {1, 7, 3}, 1},
                                           Traces{"OneEndsFirst", {1, 2}, {1, 2, 3}, 2},
                                           Traces{"BothEmpty", {}, {}, std::nullopt}),
                         CaseName());

#ifdef BOOTSTATE_IMAGE_TE

TEST(Diff, TheImageAndTheHostBuildGiveTheSameTraceOnEveryScenario) {
  const Invocation run = RunPeisim({"diff", "--image", BOOTSTATE_IMAGE_TE, PEISIM_SCENARIOS_DIR});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The leading newline ties the count to the start of its line, so a total such as "18 same"
  // cannot match.
  EXPECT_NE(run.out.find("\n8 same, 0 different\n"), std::string::npos) << run.out;
}

TEST(Diff, PinpointsTheFirstEventThatAChangedConstantChanges) {
  ScratchDir dir;
  const std::string changed = ImageWithAnotherBootCode(dir);
  // With two images the host build takes no part; the changed image comes first and so is side a.
  const Invocation run =
      RunPeisim({"diff", "--image", changed, "--image", BOOTSTATE_IMAGE_TE, PEISIM_SCENARIOS_DIR});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  // Both sides share this text up to the data value, the one field in which the two events differ.
  const std::string event = R"({"seq":9,"boot":1,"t_us":0,"ev":"cmos.write","offset":176,"size":4,"data":")";
  EXPECT_NE(run.out.find("/s3-resume.json: different\n  first difference at event 9\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(event + "03000002\",\"status\":0}\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(event + "03000001\",\"status\":0}\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("/recovery-road.json: same\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n7 same, 1 different\n"), std::string::npos) << run.out;
}

TEST(Diff, JsonNamesTheFirstDifferenceOfEachScenario) {
  ScratchDir dir;
  const std::string changed = ImageWithAnotherBootCode(dir);
  // A single image is compared with the host build as side b. The JSON goes to standard output,
  // which must hold nothing else for the parse below to succeed.
  const Invocation run = RunPeisim({"diff", "--image", changed, PEISIM_SCENARIOS_DIR, "--json", "-"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const Json diff = Json::parse(run.out);
  EXPECT_EQ(diff["same"], 7);
  EXPECT_EQ(diff["different"], 1);
  EXPECT_EQ(diff["b"], "host build");
  for (const Json &scenario : diff["scenarios"]) {
    const bool s3 = scenario["file"].get<std::string>().ends_with("/s3-resume.json");
    EXPECT_EQ(scenario["different"], s3 ? 1 : 0) << scenario["file"];
    // Only the differing scenario has a first difference to look into.
    if (!s3) continue;
    EXPECT_EQ(scenario["first_differences"][0]["event"], 9);
    EXPECT_EQ(scenario["first_differences"][0]["a"]["data"], "03000002");
    EXPECT_EQ(scenario["first_differences"][0]["b"]["data"], "03000001");
  }
}

// Before, one JSON file that was not a scenario stopped the whole run with exit 2.
TEST(Diff, AFileThatIsNotAScenarioIsSaidAndTheOthersStillCompared) {
  ScratchDir dir;
  dir.Write("a.json", R"({"boots": [{}]})");
  const std::string bad = dir.Write("b.json", R"({"settings": {}})");
  dir.Write("c.json", R"({"boots": [{}, {}]})");
  const Invocation run = RunPeisim({"diff", "--image", BOOTSTATE_IMAGE_TE, dir.path().string()});
  // The bad file alone decides the exit code: the two good ones, sorted before and after it by
  // name, compare equal.
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + bad +
                         ": settings: unknown field (expected name, description, skip, machine, boots, expect_exit, "
                         "vary, fail_each)\n");
  EXPECT_NE(run.out.find("\n2 same, 0 different\n"), std::string::npos) << run.out;
}

TEST(Diff, ComparesEveryPointOfAVary) {
  ScratchDir dir;
  const std::string changed = ImageWithAnotherBootCode(dir);
  const std::string scenario = dir.Write("modes.json", R"({
    "vary": {"boots[0].boot_mode": ["BOOT_WITH_FULL_CONFIGURATION", "BOOT_ON_S3_RESUME", "BOOT_ON_S4_RESUME"]},
    "boots": [{}]})");
  const Invocation run = RunPeisim({"diff", "--image", changed, scenario});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  // Points are numbered from 0, so the second of the three modes is point 1.
  EXPECT_NE(run.out.find("modes.json: different on 1 of 3 points\n"
                         "  first difference at event 9 of point 1 (boots[0].boot_mode BOOT_ON_S3_RESUME)\n"),
            std::string::npos)
      << run.out;
  // The totals count points, not files: this one scenario adds 2 and 1.
  EXPECT_NE(run.out.find("\n2 same, 1 different\n"), std::string::npos) << run.out;
}

#endif

}  // namespace
}  // namespace test
