// peisim explore: outcomes grouped into classes with the inputs that lead to each, every
// call of a plain run failed once each way, and the invariants checked on every boot.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/explore/Explore.h"
#include "tools/peisim/scenario/FaultRuleFile.h"

namespace test {
namespace {

using peisim::Exploration;
using peisim::ParseExploration;
using peisim::explore::Explore;
using peisim::explore::ExploreOptions;
using peisim::explore::ExploreResult;
using peisim::explore::OutcomeClass;

// The request value table at memory discovery: every request code and one unknown value,
// against counts that allow, refuse and wrap.
constexpr const char *kRequestTable = R"({
  "name": "request-table",
  "vary": { "machine.cmos.0xAC": [0, 1, 2, 3, "0x6F", "0x72", 5], "machine.cmos.0xAF": [0, 1, 2, "0xFF"] },
  "boots": [ { "sequence": ["dispatch", "early_handoff", "memory_discovered"] } ]
})";

ExploreResult ExploreIt(const Exploration &exploration) {
  ExploreOptions options;
  options.workers = 2;
  options.progress = false;
  return Explore(exploration, nullptr, options);
}

std::string Inputs(const Exploration &e, const OutcomeClass &c) {
  std::string text;
  for (size_t i = 0; i < e.paths.size(); ++i) {
    text += (i ? "; " : "") + e.paths[i].label + " " + peisim::explore::ValuesText(e.paths[i], c.values[i]);
  }
  return text;
}

TEST(Explore, TheRequestTableFallsIntoItsKnownClasses) {
  const Exploration e = ParseExploration(kRequestTable);
  const ExploreResult result = ExploreIt(e);
  EXPECT_EQ(result.points, 28u);
  const std::string keys = ", keys \"SIP \", \"SPDO\"";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"completed, BOOT_WITH_FULL_CONFIGURATION, CMOS unchanged" + keys, "0xAC 0, 5; 0xAF any"},
      {"completed, BOOT_WITH_FULL_CONFIGURATION, CMOS 0xAF" + keys, "0xAC 0x6F, 0x72; 0xAF 0..1, 0xFF"},
      {"completed, BOOT_IN_RECOVERY_MODE, CMOS unchanged" + keys, "0xAC 1; 0xAF any"},
      {"completed, BOOT_WITH_FULL_CONFIGURATION, CMOS 0xAC, 0xAF" + keys, "0xAC 2..3, 0x6F, 0x72; 0xAF 2"},
      {"completed, BOOT_IN_RECOVERY_MODE, CMOS 0xAF" + keys, "0xAC 2; 0xAF 0..1, 0xFF"},
      {"completed, BOOT_ON_FLASH_UPDATE, CMOS 0xAF" + keys, "0xAC 3; 0xAF 0..1, 0xFF"},
  };
  ASSERT_EQ(result.classes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(result.classes[i].boots.size(), 1u);
    EXPECT_EQ(result.classes[i].boots[0], expected[i].first) << "class " << i + 1;
    EXPECT_EQ(Inputs(e, result.classes[i]), expected[i].second) << "class " << i + 1;
  }
  for (uint64_t n : result.violating_points) EXPECT_EQ(n, 0u);
}

TEST(Explore, FailEachFailsEveryCallOfThePlainRunOnceEachWay) {
  ScratchDir dir;
  const std::string json = (dir.path() / "points.json").string();
  const Invocation run = RunPeisim({"explore", "recovery-road", "--fail-each", "--json", json});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  // The calls a rule can fail in the plain run.
  const Invocation plain = RunPeisim({"demo", "recovery-road", "--trace", "-"});
  const auto &failable = peisim::FailableCalls();
  size_t calls = 0;
  for (const Json &event : ParseLines(plain.out)) {
    calls += std::count(failable.begin(), failable.end(), event["ev"].get<std::string>());
  }
  ASSERT_GT(calls, 10u);
  const Json points = Json::parse(ReadText(json))["points"];
  ASSERT_EQ(points.size(), 1 + 2 * calls);
  EXPECT_FALSE(points[0].contains("fail"));

  auto outcome_of = [&](const std::string &fail) -> std::string {
    for (const Json &point : points) {
      if (point.value("fail", "") == fail) return point["boots"][0].get<std::string>();
    }
    return "no such point";
  };
  const std::string recovered = points[0]["boots"][0].get<std::string>();
  EXPECT_NE(recovered.find("BOOT_IN_RECOVERY_MODE"), std::string::npos) << recovered;
  // The count cannot be read at memory discovery: no recovery. A warning does the read.
  EXPECT_NE(outcome_of("boot 1 cmos.read 0xAF #1 error").find("BOOT_WITH_FULL_CONFIGURATION"), std::string::npos);
  EXPECT_EQ(outcome_of("boot 1 cmos.read 0xAF #1 warning"), recovered);
  // "AUPO" cannot be written: no power action.
  const std::string no_aupo = outcome_of("boot 1 key.write \"AUPO\" #1 error");
  EXPECT_NE(no_aupo, "no such point");
  EXPECT_EQ(no_aupo.find("power action"), std::string::npos) << no_aupo;
  EXPECT_NE(recovered.find("power action 2"), std::string::npos) << recovered;
  // The entry's registration fails: no handler ever runs.
  EXPECT_EQ(outcome_of("boot 1 NotifyPpi gEarlyHandoffTriggerPpiGuid #1 error"),
            "completed, BOOT_WITH_FULL_CONFIGURATION, CMOS unchanged, keys unchanged");
}

TEST(Explore, EveryPointGoesToCsvAndJson) {
  ScratchDir dir;
  const std::string scenario = dir.Write("table.json", kRequestTable);
  const std::string csv = (dir.path() / "points.csv").string();
  const std::string json = (dir.path() / "points.json").string();
  const Invocation run = RunPeisim({"explore", scenario, "--csv", csv, "--json", json, "-j", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("28 points (28 boots)"), std::string::npos) << run.out;
  const std::string rows = ReadText(csv);
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 29);
  EXPECT_EQ(rows.substr(0, rows.find('\n')), "point,machine.cmos.0xAC,machine.cmos.0xAF,fail,outcome,violations");
  const Json all = Json::parse(ReadText(json));
  ASSERT_EQ(all["points"].size(), 28u);
  EXPECT_EQ(all["points"][27]["point"], 27);
  EXPECT_EQ(all["points"][27]["inputs"]["machine.cmos.0xAC"], "5");
  EXPECT_EQ(all["classes"].size(), 6u);
}

TEST(Explore, AMistakeInVaryNamesTheFileAndThePathOnOneLine) {
  ScratchDir dir;
  const std::string scenario =
      dir.Write("bad.json", R"({"vary": {"machine.cmos.0xAC": [1, 256]}, "boots": [{}]})");
  const Invocation run = RunPeisim({"explore", scenario});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err, "peisim: " + scenario + ": vary.machine.cmos.0xAC[1]: out of range: 0x100 is above 0xFF\n");
  EXPECT_EQ(run.out, "");
}

TEST(Explore, AnOutputNeverOverwritesTheScenario) {
  ScratchDir dir;
  const std::string scenario = dir.Write("table.json", kRequestTable);
  const Invocation run = RunPeisim({"explore", scenario, "--csv", scenario});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--csv is the scenario file: an output never overwrites an input"), std::string::npos) << run.err;
  EXPECT_EQ(ReadText(scenario), kRequestTable);
}

// The outcome of every boot of each class, from --json.
std::vector<std::vector<std::string>> ClassBoots(const std::string &json_file) {
  std::vector<std::vector<std::string>> boots;
  for (const Json &c : Json::parse(ReadText(json_file))["classes"]) {
    boots.push_back(c["boots"].get<std::vector<std::string>>());
  }
  return boots;
}

// Each class's first run written as a scenario boots as that class did: explored alone, it
// is one point of the same outcome, and `run --trace` takes it as it is.
TEST(Explore, EmitWritesEachClassFirstRunAsAScenarioThatReplaysIt) {
  struct Case {
    const char *what;
    std::vector<std::string> args;  // after the scenario
  };
  ScratchDir dir;
  dir.Write("dump.bin", std::string(256, '\0'));
  const std::string table = dir.Write("table.json", kRequestTable);
  std::filesystem::create_directory(dir.path() / "in");
  const std::string dumped = dir.Write("in/dumped.json", R"({
    "name": "dumped", "machine": {"cmos_file": "../dump.bin"},
    "vary": {"machine.cmos.0xAC": [0, 2]}, "boots": [{}] })");
  const std::vector<std::pair<std::string, Case>> cases = {
      {table, {"a vary of two paths", {}}},
      {"recovery-road", {"failed calls of fail_each, the scenario's expect left out", {"--fail-each"}}},
      {dumped, {"a CMOS dump named relative to the scenario", {}}},
  };
  for (const auto &[scenario, c] : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path out = dir.path() / ("emitted-" + std::to_string(&c - &cases[0].second));
    const std::string json = (dir.path() / "classes.json").string();
    std::vector<std::string> args = {"explore", scenario, "--emit", out.string(), "--json", json};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Invocation run = RunPeisim(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto classes = ClassBoots(json);
    for (size_t i = 0; i < classes.size(); ++i) {
      const std::string name = std::filesystem::path(scenario).stem().string();
      const std::string stem = (name == "table" ? "request-table" : name) + "-class-" + std::to_string(i + 1);
      const std::string file = (out / (stem + ".json")).string();
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      const std::string trace = (dir.path() / "t.jsonl").string();
      const Invocation replay = RunPeisim({"run", file, "--trace", trace});
      EXPECT_EQ(replay.exit_code, 0) << file << ": " << replay.err;
      const std::string again = (dir.path() / "again.json").string();
      ASSERT_EQ(RunPeisim({"explore", file, "--json", again}).exit_code, 0) << file;
      EXPECT_EQ(ClassBoots(again), std::vector<std::vector<std::string>>{classes[i]}) << file;
    }
  }
}

TEST(Explore, EmitWithPointWritesThatPointAloneWithoutExploring) {
  ScratchDir dir;
  const std::string table = dir.Write("table.json", kRequestTable);
  const std::string out = (dir.path() / "out").string();
  // Point 9: 0xAC the third value (2), 0xAF the second (1); the last path varies fastest.
  const Invocation run = RunPeisim({"explore", table, "--emit", out, "--point", "9"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "");
  const Json written = Json::parse(ReadText(std::filesystem::path(out) / "request-table-point-9.json"));
  EXPECT_EQ(written["machine"]["cmos"], (Json{{"0xAC", 2}, {"0xAF", 1}}));
  EXPECT_FALSE(written.contains("vary"));
  const Invocation bad = RunPeisim({"explore", table, "--emit", out, "--point", "28"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err, "peisim: --point: 28 is not a point: the exploration has 28 points, numbered from 0\n");
}

// An expect holds for the scenario as it stands: explore checks it when nothing varies and
// refuses it when the points of vary differ from it.
TEST(Explore, ExpectIsCheckedWithoutVaryAndRefusedWithIt) {
  struct Case {
    const char *what;
    const char *scenario;
    int exit_code;
    const char *err;  // what standard error holds
  };
  const Case cases[] = {
      {"an expect that holds", R"({"machine": {"cmos": {"0xAC": 1}}, "boots": [{"expect": {"patterns": [0]}}]})", 0, ""},
      {"an expect that fails", R"({"boots": [{"expect": {"boot_mode": "BOOT_IN_RECOVERY_MODE"}}]})", 4,
       "boots[0].expect.boot_mode: want BOOT_IN_RECOVERY_MODE, got BOOT_WITH_FULL_CONFIGURATION"},
      {"an expect with vary", R"({"vary": {"machine.cmos.0xAC": [0, 1]}, "boots": [{}, {"expect": {"patterns": []}}]})", 2,
       "boots[1].expect: explore checks no expect on the points of vary"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.Write("case.json", c.scenario);
    const Invocation run = RunPeisim({"explore", file});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    if (*c.err) {
      EXPECT_NE(run.err.find(file + ": " + c.err), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.err, "");
    }
  }
}

}  // namespace
}  // namespace test
