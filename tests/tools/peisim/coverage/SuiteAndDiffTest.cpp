// coverage-diff, coverage over an exploration's and a power cut's workers, and
// explore --emit-suite: a suite that passes and runs every block the exploration ran.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

peisim::Json Summary(const std::string &dir) { return peisim::Json::parse(ReadText(dir + "/coverage.json")); }

bool Contains(const peisim::Json &list, int line) {
  for (const peisim::Json &item : list) {
    if (item == line) return true;
  }
  return false;
}

// Requests 0 to 3 on two boot modes: recovery, flash update and plain boots.
constexpr const char *kSmallSpace = R"({"name": "small", "machine": {"keys": {"SIPB": "00"}},
  "vary": {"boots[0].boot_mode": ["BOOT_WITH_FULL_CONFIGURATION", "BOOT_ON_S3_RESUME"],
           "machine.cmos.0xAC": "0..3"},
  "boots": [{}]})";

TEST(CoverageDiff, NamesTheLinesOnlyOneRunReached) {
  ScratchDir dir;
  // The same machine with and without finalisation: the second reaches all the first does.
  const std::string unfinished = dir.Write("unfinished.json", R"({"machine": {"cmos": {"0xAC": 2}},
      "boots": [{"sequence": ["dispatch", "early_handoff", "memory_discovered"]}]})");
  const std::string finished = dir.Write("finished.json", R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [{}]})");
  const std::string a = (dir.path() / "a").string(), b = (dir.path() / "b").string();
  ASSERT_EQ(RunPeisim({"run", unfinished, "--coverage", a}).exit_code, 0);
  ASSERT_EQ(RunPeisim({"run", finished, "--coverage", b}).exit_code, 0);

  const Invocation diff = RunPeisim({"coverage-diff", a, b, "--json"});
  ASSERT_EQ(diff.exit_code, 0) << diff.err;
  const peisim::Json differences = peisim::Json::parse(diff.out);
  bool finalize_seen = false;
  for (const peisim::Json &file : differences["files"]) {
    // Finalisation only adds, but for the copy loop: which way it copies follows the
    // buffers' addresses, which differ from run to run under the sanitizers.
    if (file["file"] != "module/lib/MemoryLib.cpp") EXPECT_TRUE(file["only_a"].empty()) << file.dump();
    if (file["file"] != "module/finalize/Finalize.cpp") continue;
    finalize_seen = true;
    EXPECT_TRUE(Contains(file["only_b"], 367)) << file.dump();  // OnFinalize's first call
  }
  EXPECT_TRUE(finalize_seen) << diff.out;

  const Invocation same = RunPeisim({"coverage-diff", a, a});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_NE(same.out.find("the same lines"), std::string::npos) << same.out;
  const Invocation missing = RunPeisim({"coverage-diff", a, (dir.path() / "none").string()});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find("coverage.json"), std::string::npos) << missing.err;
}

// explore and powercut boot in worker processes only: what they cover comes from them.
TEST(CoverageWorkers, ExploreAndPowercutCountTheirWorkersBlocks) {
  ScratchDir dir;
  const std::string space = dir.Write("small.json", kSmallSpace);
  const std::string explored = (dir.path() / "explored").string(), cut = (dir.path() / "cut").string();
  const Invocation explore = RunPeisim({"explore", space, "-j", "2", "--coverage", explored});
  ASSERT_EQ(explore.exit_code, 0) << explore.err;
  const Invocation powercut = RunPeisim({"powercut", "recovery-road", "-j", "2", "--coverage", cut});
  ASSERT_EQ(powercut.exit_code, 0) << powercut.err;
  for (const std::string &out : {explored, cut}) {
    const peisim::Json summary = Summary(out);
    EXPECT_GT(summary["blocks"]["hit"], 0) << out;
    const Invocation shown = RunPeisim({"coverage", out, "--json"});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_EQ(peisim::Json::parse(shown.out), summary);
  }
}

// The suite passes on the build it was made on and runs the blocks the exploration ran.
TEST(EmitSuite, TheSuitePassesAndRunsEveryBlockTheExplorationRan) {
  ScratchDir dir;
  const std::string space = dir.Write("small.json", kSmallSpace);
  const std::string suite = (dir.path() / "suite").string();
  const std::string explored = (dir.path() / "explored").string(), tested = (dir.path() / "tested").string();
  const Invocation explore = RunPeisim({"explore", space, "--emit-suite", suite, "--coverage", explored});
  ASSERT_EQ(explore.exit_code, 0) << explore.err;
  EXPECT_NE(explore.out.find("Suite in " + suite), std::string::npos) << explore.out;
  EXPECT_TRUE(std::filesystem::exists(suite + "/small-class-1.json"));

  const Invocation test = RunPeisim({"test", suite, "--coverage", tested});
  EXPECT_EQ(test.exit_code, 0) << test.out << test.err;
  EXPECT_EQ(test.out.find("FAIL"), std::string::npos) << test.out;
  // File by file, but for the copy loop, whose direction follows the buffers' addresses
  // (which vary from run to run under the sanitizers).
  const peisim::Json tested_files = Summary(tested)["files"], explored_files = Summary(explored)["files"];
  ASSERT_EQ(tested_files.size(), explored_files.size());
  for (size_t i = 0; i < tested_files.size(); ++i) {
    if (tested_files[i]["file"] == "module/lib/MemoryLib.cpp") continue;
    EXPECT_EQ(tested_files[i]["blocks"], explored_files[i]["blocks"]) << tested_files[i]["file"];
    EXPECT_EQ(tested_files[i]["lines_hit"], explored_files[i]["lines_hit"]) << tested_files[i]["file"];
  }
}

}  // namespace
}  // namespace test
