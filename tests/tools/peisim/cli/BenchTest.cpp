// peisim bench --trace times each build's boots twice: as they run, and with their trace
// written to a file as run --trace FILE writes it, a temporary file that it leaves nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

TEST(BenchTrace, EachBuildIsTimedAgainWithItsTraceWrittenAndNoFileIsLeft) {
  ScratchDir tmp;
  const std::vector<std::string> environment = {"TMPDIR=" + tmp.path().string()};
  for (const std::vector<std::string> &build : Builds()) {
    std::vector<std::string> args = {"bench", "request-one", "s3-resume", "--boots", "6", "--json", "--trace"};
    args.insert(args.end(), build.begin(), build.end());
    const Invocation bench = RunPeisim(args, "/dev/null", environment);
    ASSERT_EQ(bench.exit_code, 0) << bench.err;
    const peisim::Json out = peisim::Json::parse(bench.out);
    ASSERT_EQ(out["scenarios"].size(), 3u);  // and "all"
    for (const peisim::Json &row : out["scenarios"]) {
      for (const char *which : {"host", "image"}) {
        if (!row.contains(which)) continue;
        const peisim::Json &plain = row[which], &traced = plain["traced"];
        const std::string where = row["name"].get<std::string>() + " " + which;
        EXPECT_EQ(traced["boots"], plain["boots"]) << where;
        EXPECT_GT(traced["us_per_boot"].get<double>(), 0) << where;
        EXPECT_DOUBLE_EQ(traced["ratio"].get<double>(),
                         traced["us_per_boot"].get<double>() / plain["us_per_boot"].get<double>())
            << where;
      }
      EXPECT_EQ(row.contains("image"), !build.empty());
    }
    EXPECT_EQ(tmp.Files(), std::vector<std::string>{}) << "a trace file left behind";
  }
  const Invocation table = RunPeisim({"bench", "s3-resume", "--boots", "2", "--trace"}, "/dev/null", environment);
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out.rfind("scenario             host us/boot host boots/s    traced      x\n", 0), 0u)
      << table.out;
  EXPECT_NE(table.out.find("\ntraced: us a boot with the trace written to a file"), std::string::npos) << table.out;
  EXPECT_EQ(tmp.Files(), std::vector<std::string>{});
  const Invocation plain = RunPeisim({"bench", "s3-resume", "--boots", "1", "--json"});
  EXPECT_FALSE(peisim::Json::parse(plain.out)["scenarios"][0]["host"].contains("traced")) << plain.out;
}

TEST(BenchTrace, ATemporaryDirectoryThatCannotTakeTheTraceIsOneLine) {
  ScratchDir tmp;
  const std::string missing = (tmp.path() / "gone").string();
  const Invocation bench = RunPeisim({"bench", "s3-resume", "--boots", "1", "--trace"}, "/dev/null", {"TMPDIR=" + missing});
  EXPECT_EQ(bench.exit_code, 2);
  EXPECT_EQ(bench.err, "peisim: " + missing +
                           ": cannot make a temporary file there for the traced boots: No such file or directory\n");
  EXPECT_EQ(bench.out, "");
}

}  // namespace
}  // namespace test
