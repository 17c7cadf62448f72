// peisim bench --trace times each build's boots twice: as they run, and with their trace
// written to a file as run --trace FILE writes it, a temporary file that it leaves nowhere.
// With an image, bench counts the traps of its boots and what they cost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/peisim/Peisim.h"

namespace test {
namespace {

// Runs the JSON report once for each build and checks the traced figures against the plain ones of
// the same row. The text table and a run without --trace follow, so both forms of the report and
// the absence of the figures are covered.
TEST(BenchTrace, EachBuildIsTimedAgainWithItsTraceWrittenAndNoFileIsLeft) {
  ScratchDir tmp;
  // Points the temporary file into a directory of the test's own, where a leftover is easy to see:
  // the directory starts empty and must be empty after each run.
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
        // A row has figures only for the builds that were timed, so a missing key is skipped here.
        // The check after the inner loop makes sure that "image" is missing just when no image was
        // given.
        if (!row.contains(which)) continue;
        const peisim::Json &plain = row[which], &traced = plain["traced"];
        const std::string where = row["name"].get<std::string>() + " " + which;
        EXPECT_EQ(traced["boots"], plain["boots"]) << where;
        EXPECT_GT(traced["us_per_boot"].get<double>(), 0) << where;
        // The ratio is worked out again from the two times in the same row: 30 us traced against
        // 20 us plain is 1.5. No fixed time is expected, so the speed of the machine does not
        // matter.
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
  // rfind with position 0 can match only at the start, so this tests that the table begins with
  // exactly this header.
  EXPECT_EQ(table.out.rfind("scenario             host us/boot host boots/s    traced      x\n", 0), 0u)
      << table.out;
  EXPECT_NE(table.out.find("\ntraced: us a boot with the trace written to a file"), std::string::npos) << table.out;
  EXPECT_EQ(tmp.Files(), std::vector<std::string>{});
  // Without --trace the key is absent, not null or zero, so a reader can tell untimed from timed
  // by whether it is there.
  const Invocation plain = RunPeisim({"bench", "s3-resume", "--boots", "1", "--json"});
  EXPECT_FALSE(peisim::Json::parse(plain.out)["scenarios"][0]["host"].contains("traced")) << plain.out;
}

TEST(BenchTrace, ATemporaryDirectoryThatCannotTakeTheTraceIsOneLine) {
  ScratchDir tmp;
  // Nothing creates "gone", so making a file in it fails with "No such file or directory". The
  // error names the directory and not a made-up file name the user has never seen.
  const std::string missing = (tmp.path() / "gone").string();
  const Invocation bench = RunPeisim({"bench", "s3-resume", "--boots", "1", "--trace"}, "/dev/null", {"TMPDIR=" + missing});
  EXPECT_EQ(bench.exit_code, 2);
  EXPECT_EQ(bench.err, "peisim: " + missing +
                           ": cannot make a temporary file there for the traced boots: No such file or directory\n");
  EXPECT_EQ(bench.out, "");
}

// The traps a boot are the image's hardware accesses, as a run's trace shows them, and their
// time is that count at the round trip bench measured for the return the traps use.
TEST(BenchTraps, TheImagesTrapsABootAreItsHardwareAccessesAtTheMeasuredRoundTrip) {
  // The build with an empty argument list is the host alone. Of the others the last one is kept,
  // and if there is none the test has nothing to measure and is skipped.
  std::vector<std::string> image;
  for (const std::vector<std::string> &build : Builds()) {
    if (!build.empty()) image = build;
  }
  if (image.empty()) GTEST_SKIP() << "no firmware image in this build";
  const std::vector<std::string> scenarios = {"s3-resume", "flash-update"};
  std::vector<double> accesses;  // a boot, per scenario
  for (const std::string &scenario : scenarios) {
    // With "-" the trace goes to stdout, where it can be read back line by line.
    std::vector<std::string> args = {"run", scenario, "--trace", "-", "-q"};
    args.insert(args.end(), image.begin(), image.end());
    const Invocation run = RunPeisim(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    double count = 0, boots = 0;
    for (const peisim::Json &event : ParseLines(run.out)) {
      if (!event.contains("ev")) continue;
      const std::string ev = event["ev"];
      // A comparison counts as 1 or 0, so each event of these three kinds adds one and any other
      // adds nothing. Fifty of them over two boots make 25 a boot.
      count += ev == "mmio.read" || ev == "mmio.write" || ev == "io.write";
      boots += ev == "boot_start";
    }
    ASSERT_GT(boots, 0) << scenario;
    accesses.push_back(count / boots);
  }
  // With equal counts the test would prove little: swapped rows would pass, and the mean in the
  // "all" row would be the same whatever its weights.
  ASSERT_NE(accesses[0], accesses[1]) << "the scenarios must tell one count from another";

  std::vector<std::string> args = {"bench", scenarios[0], scenarios[1], "--boots", "3", "--json"};
  args.insert(args.end(), image.begin(), image.end());
  const Invocation bench = RunPeisim(args);
  ASSERT_EQ(bench.exit_code, 0) << bench.err;
  const peisim::Json out = peisim::Json::parse(bench.out);
  const peisim::Json &trap = out["trap_return"];
  // The traps' cost must be taken from the return they really used. With the other figure every
  // time and share below would be off by the same factor.
  const double round_trip = trap["used"] == "fast" ? trap["fast_us"].get<double>() : trap["library_us"].get<double>();
  ASSERT_GT(round_trip, 0);
  const peisim::Json &rows = out["scenarios"];
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const peisim::Json &row = rows[i];
    SCOPED_TRACE(row["name"].get<std::string>());
    EXPECT_FALSE(row["host"].contains("traps_per_boot"));  // the host build takes none
    const peisim::Json &figures = row["image"];
    // "all": over both scenarios' timed boots (whole passes of each, so not as many).
    const double boots[] = {rows[0]["image"]["boots"].get<double>(), rows[1]["image"]["boots"].get<double>()};
    // The rows come in the order of the arguments, then "all", which weighs each scenario by its
    // boots. With 10 and 20 accesses over 6 and 3 boots it is (60 + 60) / 9, about 13.3, where a
    // plain mean would give 15.
    const double expected =
        i < 2 ? accesses[i] : (accesses[0] * boots[0] + accesses[1] * boots[1]) / (boots[0] + boots[1]);
    EXPECT_DOUBLE_EQ(figures["traps_per_boot"].get<double>(), expected);
    EXPECT_DOUBLE_EQ(figures["trap_us_per_boot"].get<double>(), expected * round_trip);
    // The share is a fraction of the boot's whole time: 100 traps at 0.5 us are 50 us, which is
    // 0.25 of a boot that takes 200 us.
    EXPECT_DOUBLE_EQ(figures["trap_share"].get<double>(), expected * round_trip / figures["us_per_boot"].get<double>());
  }

  std::vector<std::string> table_args = {"bench", scenarios[0], "--boots", "1"};
  table_args.insert(table_args.end(), image.begin(), image.end());
  const Invocation table = RunPeisim(table_args);
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_EQ(table.out.rfind("scenario             host us/boot host boots/s image us/boot image boots/s traps/boot "
                            "trap us/boot trap %\n",
                            0),
            0u)
      << table.out;
  // The newline and the space around the name make it match the start of a table row and not a
  // mention of the scenario elsewhere.
  EXPECT_NE(table.out.find("\ns3-resume "), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("; a trap's round trip: "), std::string::npos) << table.out;
}

}  // namespace
}  // namespace test
