// Shards and `peisim merge`: N shards of a run of test, explore, powercut or diff, merged,
// give what one run over the whole work gives (the output, the exit code, --json, --csv and
// JUnit, byte for byte but for the timings), and merge refuses shards that are not one
// run's whole work.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

using Args = std::vector<std::string>;

// Scenario files of every kind the suite tells apart: one that passes, one whose
// expectation fails, one that is no scenario, one skipped, and an exploration.
void WriteSuite(const ScratchDir &dir) {
  std::filesystem::create_directory(dir.path() / "suite");
  dir.Write("suite/a-passes.json", R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [{"expect": {"how": "completed"}}]})");
  dir.Write("suite/b-fails.json", R"({"name": "wrong-mode", "machine": {"cmos": {"0xAC": 2}},
      "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"],
                 "expect": {"boot_mode": "BOOT_WITH_FULL_CONFIGURATION"}}]})");
  dir.Write("suite/c-bad.json", R"({"settings": {}})");
  dir.Write("suite/d-skipped.json", R"({"skip": "not modelled yet", "boots": [{}]})");
  dir.Write("suite/e-vary.json", R"({"vary": {"machine.cmos.0xAC": [0, 1, 2, 3]},
      "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"]}]})");
}

struct Work {
  const char *name;
  // The command and its work, with the scratch directory for "{dir}"; the outputs of the
  // run (and of the merge), each an option and a file name.
  Args command;
  std::vector<std::pair<std::string, std::string>> outputs;
  Args shard_options;  // what a shard needs besides --shard and --results
  Args merge_options;  // what the merge needs besides the outputs
  int exit_code;
};

void PrintTo(const Work &w, std::ostream *out) { *out << w.name; }

Args InDir(const Args &args, const ScratchDir &dir) {
  Args out;
  for (std::string arg : args) {
    const size_t at = arg.find("{dir}");
    if (at != std::string::npos) arg.replace(at, 5, dir.path().string());
    out.push_back(arg);
  }
  return out;
}

// The run's timings left out: the closing line of explore and the times of JUnit.
std::string WithoutTimings(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\d+ points? \(\d+ boots?\) in [0-9.]+ s on \d+ workers?: \d+ points/s\n)"),
                            "CLOSING\n");
  text = std::regex_replace(text, std::regex(R"( (time|timestamp)="[^"]*")"), "");
  return text;
}

// Coverage without the module's memory copy, whose direction follows where the buffers lie:
// under the sanitizers that differs from process to process, so one run and its shards may
// run different blocks of it. The table's lines of that file and the totals, its lcov record
// and its summary entry with the totals are left out.
const char kAddressDependent[] = "module/lib/MemoryLib.cpp";

std::string TableWithoutAddressDependentCode(const std::string &table) {
  std::string out;
  bool skipping = false;
  size_t at = 0;
  while (at < table.size()) {
    const size_t end = table.find('\n', at);
    const std::string line = table.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    at = end == std::string::npos ? table.size() : end + 1;
    if (line.starts_with(kAddressDependent)) {
      skipping = true;
    } else if (!line.starts_with("  ")) {
      skipping = false;
    }
    if (!skipping && !line.starts_with("all (")) out += line;
  }
  return out;
}

std::string LcovWithoutAddressDependentCode(const std::string &info) {
  return std::regex_replace(info, std::regex(std::string("SF:[^\n]*") + kAddressDependent + "\n(.*\n)*?end_of_record\n"), "");
}

std::string SummaryWithoutAddressDependentCode(const std::string &text) {
  peisim::Json summary = peisim::Json::parse(text);
  summary.erase("lines");
  summary.erase("blocks");
  peisim::Json &files = summary["files"];
  for (auto file = files.begin(); file != files.end();) {
    file = (*file)["file"] == kAddressDependent ? files.erase(file) : file + 1;
  }
  return summary.dump(2);
}

struct Outcome {
  Invocation run;
  std::vector<std::string> files;  // each output's contents
};

Outcome RunWith(const Args &args, const Work &work, const std::filesystem::path &to) {
  Args all = args;
  for (const auto &[option, name] : work.outputs) {
    all.push_back(option);
    all.push_back((to / name).string());
  }
  Outcome outcome{RunPeisim(all), {}};
  for (const auto &[option, name] : work.outputs) {
    if (option == "--coverage") {  // a directory: its tracefile and summary (genhtml's pages carry a date)
      outcome.files.push_back(LcovWithoutAddressDependentCode(ReadText(to / name / "coverage.info")));
      outcome.files.push_back(SummaryWithoutAddressDependentCode(ReadText(to / name / "coverage.json")));
      outcome.run.out = TableWithoutAddressDependentCode(outcome.run.out);
    } else {
      outcome.files.push_back(WithoutTimings(ReadText(to / name)));
    }
  }
  outcome.run.out = WithoutTimings(outcome.run.out);
  return outcome;
}

class Shards : public ::testing::TestWithParam<Work> {};

TEST_P(Shards, MergedGiveWhatOneRunGives) {
  ScratchDir dir;
  WriteSuite(dir);
#ifdef BOOTSTATE_IMAGE_TE
  ImageWithAnotherBootCode(dir);
#endif
  const Work &work = GetParam();
  const Args command = InDir(work.command, dir), shard_options = InDir(work.shard_options, dir);
  std::filesystem::create_directory(dir.path() / "one");
  const Outcome one = RunWith(command, work, dir.path() / "one");
  ASSERT_EQ(one.run.exit_code, work.exit_code) << one.run.out << one.run.err;
  for (const uint32_t n : {1u, 2u, 7u}) {
    SCOPED_TRACE(std::to_string(n) + " shards");
    Args merge = {"merge"};
    merge.insert(merge.end(), work.merge_options.begin(), work.merge_options.end());
    for (uint32_t k = n; k-- > 0;) {  // given in reverse: merge puts them in order
      const std::string results = (dir.path() / ("shard-" + std::to_string(k) + "-of-" + std::to_string(n))).string();
      Args shard = command;
      shard.insert(shard.end(), shard_options.begin(), shard_options.end());
      shard.insert(shard.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n), "--results", results});
      const Invocation ran = RunPeisim(shard);
      ASSERT_NE(ran.exit_code, 3) << ran.err;
      merge.push_back(results);
    }
    const std::filesystem::path to = dir.path() / ("merged-" + std::to_string(n));
    std::filesystem::create_directory(to);
    const Outcome merged = RunWith(merge, work, to);
    EXPECT_EQ(merged.run.exit_code, one.run.exit_code) << merged.run.err;
    EXPECT_EQ(merged.run.out, one.run.out);
    EXPECT_EQ(merged.run.err, one.run.err);
    EXPECT_EQ(merged.files, one.files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Merge, Shards,
    ::testing::Values(
        Work{"TestOfPassingFailingBadAndSkippedFiles",
             {"test", "{dir}/suite", PEISIM_SCENARIOS_DIR, "-v"},
             {{"--junit", "junit.xml"}},
             {},
             {"-v"},
             2},
        Work{"ExploreWithEveryCallFailed",
             {"explore", "--fail-each", "{dir}/suite/e-vary.json", "-j", "2"},
             {{"--json", "points.json"}, {"--csv", "points.csv"}},
             {"--csv", "/dev/null"},
             {},
             0},
        Work{"ExploreOfOnePointWhoseExpectationFails", {"explore", "{dir}/suite/b-fails.json"}, {}, {}, {}, 4},
        Work{"PowercutOfTwoScenarios",
             {"powercut", "stuck-request", "recovery-road"},
             {{"--json", "cuts.json"}},
             {},
             {},
             4},
        // Each shard measures its own boots' coverage; the merge writes what one run would.
        Work{"TestWithCoverage",
             {"test", PEISIM_SCENARIOS_DIR},
             {{"--coverage", "cov"}},
             {"--coverage", "{dir}/shard-cov"},
             {},
             0},
        Work{"ExploreWithCoverage",
             {"explore", "{dir}/suite/e-vary.json"},
             {{"--coverage", "cov"}},
             {"--coverage", "{dir}/shard-cov"},
             {},
             0},
        Work{"PowercutWithCoverage",
             {"powercut", "recovery-road"},
             {{"--coverage", "cov"}},
             {"--coverage", "{dir}/shard-cov"},
             {},
             0}
#ifdef BOOTSTATE_IMAGE_TE
        ,
        Work{"DiffOfTwoImagesThatDifferOnOneScenario",
             {"diff", "--image", "{dir}/changed.te", "--image", BOOTSTATE_IMAGE_TE, PEISIM_SCENARIOS_DIR,
              "{dir}/suite/e-vary.json", "{dir}/suite/c-bad.json"},
             {{"--json", "diff.json"}},
             {},
             {},
             2}
#endif
        ),
    CaseName());

// Two shards of explore's table, for the refusals.
class Refusals : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteSuite(dir_);
    for (int k = 0; k < 2; ++k) {
      shard_[k] = Run(k, 2, "{dir}/suite/e-vary.json");
    }
  }

  std::string Run(int k, int n, const std::string &scenario) {
    const std::string results = dir_.path() / ("r-" + std::to_string(k) + "-" + std::to_string(n) + "-" +
                                               std::to_string(std::hash<std::string>()(scenario)));
    const Invocation ran = RunPeisim(InDir({"explore", scenario, "--shard", std::to_string(k) + "/" + std::to_string(n),
                                            "--results", results}, dir_));
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    return results;
  }

  // Merges `files`: exit 2 and one line that says `why`.
  void ExpectRefused(const Args &files, const std::string &why) {
    Args merge = {"merge"};
    merge.insert(merge.end(), files.begin(), files.end());
    const Invocation run = RunPeisim(merge);
    EXPECT_EQ(run.exit_code, 2) << run.out;
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_EQ(run.err, "peisim: " + why + "\n");
  }

  ScratchDir dir_;
  std::string shard_[2];
};

TEST_F(Refusals, AMissingShardIsNamed) {
  ExpectRefused({shard_[1]}, "merge: shard 0/2 is missing: give the results file of every shard");
}

TEST_F(Refusals, AShardGivenTwiceNamesBothFiles) {
  const std::string copy = dir_.Write("copy", ReadText(shard_[0]));
  ExpectRefused({shard_[0], shard_[1], copy}, copy + ": shard 0/2 given twice (also " + shard_[0] + ")");
}

TEST_F(Refusals, AShardOfAnotherScenarioIsNamed) {
  dir_.Write("suite/other.json", ReadText(dir_.path() / "suite/e-vary.json") + " ");
  const std::string other = Run(1, 2, "{dir}/suite/other.json");
  ExpectRefused({shard_[0], other}, other + ": a shard of other work than " + shard_[0] +
                                        " (another scenario, image or option: its scenario_hash differs)");
}

TEST_F(Refusals, AShardOfAnotherSplitIsNamed) {
  const std::string third = Run(2, 3, "{dir}/suite/e-vary.json");
  ExpectRefused({shard_[0], third}, third + ": shard 2/3 of a split into 3 shards, " + shard_[0] + " of one into 2");
}

TEST_F(Refusals, AShardOfAnotherVersionOrCommandIsNamed) {
  peisim::Json results = peisim::Json::parse(ReadText(shard_[1]));
  results["peisim"] = "0.0.0-other";
  const std::string version = dir_.Write("version", results.dump());
  ExpectRefused({shard_[0], version}, version + ": written by peisim 0.0.0-other, another version than " +
                                          shard_[0] + " (" + peisim::Json::parse(ReadText(shard_[0]))["peisim"].get<std::string>() + ")");
  results = peisim::Json::parse(ReadText(shard_[1]));
  results["command"] = "powercut";
  const std::string command = dir_.Write("command", results.dump());
  ExpectRefused({shard_[0], command},
                command + ": results of peisim powercut, another command than " + shard_[0] + " (explore)");
}

TEST_F(Refusals, AFileThatIsNoResultsFileIsNamed) {
  const std::string scenario = (dir_.path() / "suite/e-vary.json").string();
  ExpectRefused({shard_[0], scenario}, scenario + ": peisim_results: not a results file of peisim");
  const std::string text = dir_.Write("text", "PASS a.json\n");
  ExpectRefused({text}, text + ": not a results file of peisim (not JSON)");
}

// A results file whose head is right but whose results are not what the command writes
// (cut short, edited by hand) is a bad input, not a crash.
TEST_F(Refusals, ResultsThatAreNotTheCommandsAreABadInput) {
  for (const char *command : {"test", "explore", "powercut", "diff"}) {
    peisim::Json results = peisim::Json::parse(ReadText(shard_[1]));
    results["command"] = command;
    results["results"] = {{"findings", {{"points", "many"}}}};
    const std::string file = dir_.Write(std::string("cut-") + command, results.dump());
    results["shard"]["index"] = 0;
    const std::string other = dir_.Write(std::string("cut-0-") + command, results.dump());
    const Invocation run = RunPeisim({"merge", other, file});
    EXPECT_EQ(run.exit_code, 2) << command << ": " << run.err;
    EXPECT_TRUE(run.err.starts_with(std::string("peisim: merge: the results files do not hold what peisim ") + command +
                                    " writes: "))
        << run.err;
  }
}

TEST_F(Refusals, AnOutputTheCommandDoesNotMakeIsRefused) {
  const Invocation run = RunPeisim({"merge", shard_[0], shard_[1], "--junit", (dir_.path() / "j.xml").string()});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: --junit: peisim explore has no such output to merge\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "j.xml"));
}

TEST_F(Refusals, PointRowsThatNoShardKeptAreRefused) {
  const Invocation run = RunPeisim({"merge", shard_[0], shard_[1], "--csv", "-"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + shard_[0] + ": keeps no point's row: run the shards with --csv or --json to merge them\n");
}

TEST_F(Refusals, CoverageOfShardsThatMeasuredNoneIsRefused) {
  const std::string cov = (dir_.path() / "cov").string();
  const Invocation run = RunPeisim({"merge", shard_[0], shard_[1], "--coverage", cov});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + shard_[0] + ": the shard measured no coverage: run every shard with --coverage\n");
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// A results file is read within a size, as every input is: a larger one is refused before
// it is held.
TEST_F(Refusals, AResultsFileLargerThanTheMostIsNamed) {
  const std::string big = dir_.Write("big.json", "");
  std::filesystem::resize_file(big, (uintmax_t{256} << 20) + 1);
  ExpectRefused({shard_[0], big}, big + ": larger than 256 MiB, the most a results file may be");
}

// A file's name goes through a results file whole, whatever its bytes (0xFF is not UTF-8,
// which JSON strings are): the merge says what one run says.
TEST(MergeNames, AnyFileNameComesBackWhole) {
  ScratchDir dir;
  const std::string fails = dir.Write("fails\xff\n.json", R"({"boots": [{"expect": {"how": "reset"}}]})");
  const std::string vary = dir.Write("vary\xff.json", R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})");
  const std::string results = (dir.path() / "shard.json").string();
  for (const Args &command : {Args{"test", fails}, Args{"explore", vary}}) {
    const Invocation whole = RunPeisim(command);
    Args shard = command;
    shard.insert(shard.end(), {"--shard", "0/1", "--results", results});
    const Invocation part = RunPeisim(shard);
    EXPECT_EQ(part.exit_code, whole.exit_code) << command[0] << ": " << part.err;
    const Invocation merged = RunPeisim({"merge", results});
    EXPECT_EQ(merged.exit_code, whole.exit_code) << command[0] << ": " << merged.err;
    EXPECT_EQ(WithoutTimings(merged.out), WithoutTimings(whole.out)) << command[0];
  }
}

// A name whose bytes a terminal would act on, as every line prints it.
struct OddName {
  const char *name;
  std::string bytes, escaped;
};

void PrintTo(const OddName &n, std::ostream *out) { *out << n.name; }

class OddNames : public ::testing::TestWithParam<OddName> {};

// diff's verdict lines, its --json and its shards, and the lines that name the pin file of an
// exploration, in one run and in a merge: the name escaped as run escapes it, whole in JSON.
// Before, diff and the pin lines printed the bytes raw, and a 0xFF byte stopped diff's
// --json and --results with an internal error.
TEST_P(OddNames, AreEscapedInDiffAndInTheLinesOfAPin) {
#ifndef BOOTSTATE_IMAGE_TE
  GTEST_SKIP() << "no firmware image was built";
#else
  ScratchDir dir;
  const std::string at = dir.path().string() + "/";
  const OddName &odd = GetParam();
  const std::string scenario = dir.Write("s" + odd.bytes + ".json", R"({"boots": [{}]})");
  const std::string image = at + "i" + odd.bytes + ".te";
  std::filesystem::copy_file(BOOTSTATE_IMAGE_TE, image);
  const std::string verdicts = at + "s" + odd.escaped + ".json: same\n1 same, 0 different\n";
  const Args diff = {"diff", "--image", image, scenario};

  const Invocation whole = RunPeisim(diff);
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.out, verdicts);
  Args with_json = diff;
  with_json.insert(with_json.end(), {"--json", at + "diff.json"});
  const Invocation json = RunPeisim(with_json);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json written = Json::parse(ReadText(at + "diff.json"));
  EXPECT_EQ(peisim::NameFromJson(written["a"]), image);
  EXPECT_EQ(peisim::NameFromJson(written["scenarios"][0]["file"]), scenario);
  Args shard = diff;
  shard.insert(shard.end(), {"--shard", "0/1", "--results", at + "diff-shard"});
  const Invocation part = RunPeisim(shard);
  ASSERT_EQ(part.exit_code, 0) << part.err;
  const Invocation merged = RunPeisim({"merge", at + "diff-shard"});
  EXPECT_EQ(merged.exit_code, 0) << merged.err;
  EXPECT_EQ(merged.out, verdicts);

  const std::string vary = dir.Write("v" + odd.bytes + ".json", R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [{}]})");
  ASSERT_EQ(RunPeisim({"explore", vary, "--pin"}).exit_code, 0);
  dir.Write("v" + odd.bytes + ".json", R"({"vary": {"machine.cmos.0xAC": [1, 2, 3]}, "boots": [{}]})");
  const std::string moved = "peisim: " + at + "v" + odd.escaped + ".json.pin: points: 3, pinned 2\n";
  const Invocation explored = RunPeisim({"explore", vary});
  EXPECT_EQ(explored.exit_code, 4);
  EXPECT_EQ(explored.err.substr(0, moved.size()), moved);
  EXPECT_EQ(explored.out.find(odd.bytes), std::string::npos) << explored.out;
  ASSERT_EQ(RunPeisim({"explore", vary, "--shard", "0/1", "--results", at + "explore-shard"}).exit_code, 0);
  const Invocation merged_pin = RunPeisim({"merge", at + "explore-shard"});
  EXPECT_EQ(merged_pin.exit_code, 4);
  EXPECT_EQ(merged_pin.err.substr(0, moved.size()), moved);
  EXPECT_EQ(merged_pin.out.find(odd.bytes), std::string::npos) << merged_pin.out;
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, OddNames,
                         ::testing::Values(OddName{"Newline", "a\nb", "a\\nb"},
                                           OddName{"Escape", "a\x1b[2Jb", "a\\x1b[2Jb"},
                                           OddName{"ByteFF", "a\xff" "b", "a\\xffb"}),
                         CaseName());

TEST(ShardOption, ABadSpecIsABadUsage) {
  const Invocation run = RunPeisim({"test", PEISIM_SCENARIOS_DIR, "--shard", "2/2"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: --shard: \"2/2\": shard 2 of 2 does not exist: K counts from 0 and stays below N\n");
  EXPECT_TRUE(run.out.empty());
}

// The shard's report goes to standard output; its results must not go there too.
TEST(ShardOption, ResultsNeedAFile) {
  const Invocation run = RunPeisim({"explore", "recovery-road", "--shard", "0/2", "--results", "-"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "peisim: --results needs a file: the report goes to standard output, and merge reads the file\n");
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// Files are dealt out by their place in the sorted list, the same on every machine.
TEST(ShardOption, DealsOutTheFilesOfTestInSortedOrder) {
  const Invocation all = RunPeisim({"test", PEISIM_SCENARIOS_DIR, "--list"});
  const Invocation second = RunPeisim({"test", PEISIM_SCENARIOS_DIR, "--list", "--shard", "1/3"});
  std::istringstream lines(all.out);
  std::string expected;
  size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    if (i % 3 == 1) expected += line + "\n";
  }
  EXPECT_EQ(second.out, expected);
}

// docs/scale-out.md shows the batch script that the Slurm test runs, as it stands.
TEST(ScaleOutDoc, QuotesTheBatchScriptTheSlurmTestRuns) {
  const std::filesystem::path source = std::filesystem::path(PEISIM_SCENARIOS_DIR).parent_path();
  const std::string script = ReadText(source / "docs/examples/scale-out/explore-array.sbatch");
  ASSERT_FALSE(script.empty());
  EXPECT_NE(ReadText(source / "docs/scale-out.md").find("```bash\n" + script + "```\n"), std::string::npos);
}

}  // namespace
}  // namespace test
