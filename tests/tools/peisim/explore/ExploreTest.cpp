// peisim explore: outcomes grouped into classes with the inputs that lead to each, every
// call of a plain run failed once each way, and the invariants checked on every boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "sim/support/FileRead.h"
#include "tools/peisim/explore/Explore.h"
#include "tools/peisim/scenario/FaultRuleFile.h"
#include "tools/peisim/support/Errors.h"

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

// The boxes of a class, " | " between them.
std::string Inputs(const Exploration &e, const OutcomeClass &c) {
  std::string text;
  for (const peisim::explore::Box &box : c.inputs) text += (text.empty() ? "" : " | ") + peisim::explore::BoxText(e, box);
  return text;
}

TEST(Explore, TheRequestTableFallsIntoItsKnownClasses) {
  const Exploration e = ParseExploration(kRequestTable);
  const ExploreResult result = ExploreIt(e);
  EXPECT_EQ(result.points, 28u);
  const std::string keys = ", keys \"SIP \", \"SPDO\"";
  const std::string counted = "CMOS 0xAF 00->01 or 01->02 or FF->00";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"completed, BOOT_WITH_FULL_CONFIGURATION, CMOS unchanged" + keys, "0xAC 0, 5; 0xAF any"},
      {"completed, BOOT_WITH_FULL_CONFIGURATION, " + counted + keys, "0xAC 0x6F, 0x72; 0xAF 0..1, 0xFF"},
      {"completed, BOOT_IN_RECOVERY_MODE, CMOS unchanged" + keys, "0xAC 1; 0xAF any"},
      {"completed, BOOT_WITH_FULL_CONFIGURATION, CMOS 0xAC 02->00 or 03->00 or 6F->00 or 72->00, 0xAF 02->03->00" +
           keys,
       "0xAC 2..3, 0x6F, 0x72; 0xAF 2"},
      {"completed, BOOT_IN_RECOVERY_MODE, " + counted + keys, "0xAC 2; 0xAF 0..1, 0xFF"},
      {"completed, BOOT_ON_FLASH_UPDATE, " + counted + keys, "0xAC 3; 0xAF 0..1, 0xFF"},
  };
  ASSERT_EQ(result.classes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(result.classes[i].boots.size(), 1u);
    EXPECT_EQ(peisim::explore::BootText(result.classes[i].boots[0]), expected[i].first) << "class " << i + 1;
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
      if (!point.contains("fail")) continue;
      const Json &f = point["fail"];
      const std::string label = "boot " + std::to_string(f["boot"].get<int>()) + " " + f["call"].get<std::string>() +
                                " #" + std::to_string(f["nth"].get<int>()) + " " + f["status"].get<std::string>();
      if (label == fail) return peisim::explore::BootText(point["boots"][0]);
    }
    return "no such point";
  };
  const std::string recovered = peisim::explore::BootText(points[0]["boots"][0]);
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
  EXPECT_EQ(rows.substr(0, rows.find('\n')),
            "point,machine.cmos.0xAC,machine.cmos.0xAF,fail,boot1.how,boot1.boot_mode,boot1.patterns,boot1.power_action,"
            "boot1.cmos,boot1.keys,violations");
  const Json all = Json::parse(ReadText(json));
  ASSERT_EQ(all["points"].size(), 28u);
  EXPECT_EQ(all["points"][27]["point"], 27);
  EXPECT_EQ(all["points"][27]["inputs"]["machine.cmos.0xAC"], 5);
  EXPECT_EQ(all["classes"].size(), 6u);
}

// The rows a shard keeps for its results file are bounded: the whole decision space's once
// grew to gigabytes and ended in bad_alloc. At the bound the run keeps them; one byte
// below it, it stops with a usage error that names --results.
TEST(Explore, RowsKeptForTheResultsFileStopAtTheirBound) {
  const Exploration e = ParseExploration(kRequestTable);
  ExploreOptions options;
  options.workers = 2;
  options.progress = false;
  options.keep_findings = options.keep_rows = true;
  const ExploreResult whole = Explore(e, nullptr, options);
  const size_t kept = whole.findings.at("csv").get<std::string>().size() +
                      whole.findings.at("json").get<std::string>().size();
  ASSERT_GT(kept, 28u * 40) << "every point's two rows";

  options.most_kept_rows = kept;
  const ExploreResult bounded = Explore(e, nullptr, options);
  EXPECT_EQ(bounded.findings.at("csv"), whole.findings.at("csv"));
  EXPECT_EQ(bounded.findings.at("json"), whole.findings.at("json"));
  options.most_kept_rows = kept - 1;
  try {
    Explore(e, nullptr, options);
    ADD_FAILURE() << "kept " << kept << " bytes of rows past a bound of " << kept - 1;
  } catch (const peisim::UsageError &error) {
    EXPECT_EQ(std::string(error.what()),
              "--results: the rows of --csv and --json, kept for the merge, pass " + sim::SizeText(kept - 1) +
                  " within the first 28 points, more than a results file may hold: cut the work into more "
                  "shards (--shard K/N)");
  }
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

// The outcome of every boot of each class, from --json, without the values CMOS fields
// went through, which differ from point to point of a class.
std::vector<Json> ClassBoots(const std::string &json_file) {
  std::vector<Json> boots;
  const Json result = Json::parse(ReadText(json_file));  // held: the loop walks a part of it
  for (Json c : result["classes"]) {
    for (Json &boot : c["boots"]) {
      for (Json &field : boot["cmos"]) {
        field.erase("histories");
        field.erase("more");
      }
    }
    boots.push_back(c["boots"]);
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
      EXPECT_EQ(ClassBoots(again), std::vector<Json>{classes[i]}) << file;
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

// 0x3D and 0xAC over 0..2: the one normal boot is 0x3D 0 with 0xAC 0, every other point
// recovers, and each class's boxes hold exactly its points.
TEST(Explore, EachClassInputsAreExactlyItsPoints) {
  const Exploration e =
      ParseExploration(R"({"vary": {"machine.cmos.0x3D": "0..2", "machine.cmos.0xAC": "0..2"}, "boots": [{}]})");
  const ExploreResult result = ExploreIt(e);
  std::map<std::string, std::string> inputs_by_mode;
  size_t points = 0;
  for (const OutcomeClass &c : result.classes) {
    size_t in_boxes = 0;
    for (const peisim::explore::Box &box : c.inputs) in_boxes += box[0].size() * box[1].size();
    EXPECT_EQ(in_boxes, c.count) << Inputs(e, c);
    points += in_boxes;
    const std::string mode = c.boots[0]["boot_mode"].get<std::string>();
    inputs_by_mode[mode] += (inputs_by_mode[mode].empty() ? "" : " | ") + Inputs(e, c);
  }
  EXPECT_EQ(points, 9u);
  EXPECT_EQ(inputs_by_mode["BOOT_WITH_FULL_CONFIGURATION"], "0x3D 0; 0xAC 0");
}

// A changed CMOS field shows the values it went through; the count and the boot code next
// to it are two fields, never one range.
TEST(Explore, ChangedCmosFieldsShowTheirValuesFieldByField) {
  const Exploration e = ParseExploration(
      R"({"machine": {"cmos": {"0xAC": 2}, "keys": {"SIPB": "00"}}, "boots": [{"boot_mode": "BOOT_ON_S4_RESUME"}]})");
  const ExploreResult result = ExploreIt(e);
  ASSERT_EQ(result.classes.size(), 1u);
  const std::string boot = peisim::explore::BootText(result.classes[0].boots[0]);
  EXPECT_NE(boot.find("CMOS 0xAF 00->01->00, 0xB0..0xB3 00000000->04000001->04000010,"), std::string::npos) << boot;
  const std::string report = peisim::explore::ExploreReport("one", e, result, false);
  EXPECT_NE(report.find("\n1 point (1 boot) in "), std::string::npos) << report;
}

// With fail_each every failed call is listed once, in the one class it ends in, grouped by
// boot and call: nothing repeats and nothing is cut.
TEST(Explore, FailedCallsAreGroupedOnceEach) {
  ScratchDir dir;
  const std::string json = (dir.path() / "classes.json").string();
  const Invocation run = RunPeisim({"explore", "recovery-road", "--fail-each", "--json", json});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find(" more"), std::string::npos) << run.out;
  const Json all = Json::parse(ReadText(json));
  std::set<std::string> calls;
  size_t listed = 0;
  for (const Json &c : all["classes"]) {
    if (!c.contains("failing")) continue;
    for (const Json &call : c["failing"]["calls"]) {
      calls.insert(call.dump());
      ++listed;
    }
  }
  EXPECT_EQ(listed, all["points"].size() - 1);  // every run but the plain one
  EXPECT_EQ(calls.size(), listed);
  // One line a class: "boot 1:" once, then each call with the nths of each status.
  const size_t line = run.out.find("  failing boot 1: ");
  ASSERT_NE(line, std::string::npos) << run.out;
  const std::string failing = run.out.substr(line, run.out.find('\n', line) - line);
  EXPECT_EQ(failing.find("boot 1", 18), std::string::npos) << failing;
}

// --pin keeps the class table beside the explore file; every later run checks it and
// exits 4 when the classes changed, naming each change.
TEST(Explore, APinnedClassTableIsCheckedOnEveryRun) {
  struct Case {
    const char *what;
    std::string scenario;  // explored after the pin of kRequestTable
    int exit_code;
    std::vector<std::string> changes;  // each a part of a line on standard error
  };
  const std::string more_counts = std::string(kRequestTable).replace(std::string(kRequestTable).find("\"0xFF\"]"), 7,
                                                                    "\"0xFF\", 3]");
  const std::string finalised =
      std::string(kRequestTable).replace(std::string(kRequestTable).find("\"memory_discovered\"]"), 20,
                                         "\"memory_discovered\", \"finalize\"]");
  const std::vector<Case> cases = {
      {"the same", kRequestTable, 0, {}},
      {"another value of a path", more_counts, 4,
       {"points: 35, pinned 28", "class 1 of the pin (completed, BOOT_WITH_FULL_CONFIGURATION, CMOS unchanged, "
                                 "keys \"SIP \", \"SPDO\"): count 10, pinned 8"}},
      {"another outcome", finalised, 4, {": gone", ": not in the pin, "}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    const std::string file = dir.Write("table.json", kRequestTable);
    const Invocation pin = RunPeisim({"explore", file, "--pin"});
    ASSERT_EQ(pin.exit_code, 0) << pin.err;
    EXPECT_NE(pin.out.find("Pinned the class table in " + file + ".pin.\n"), std::string::npos) << pin.out;
    dir.Write("table.json", c.scenario);
    const Invocation run = RunPeisim({"explore", file});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    for (const std::string &change : c.changes) {
      EXPECT_NE(run.err.find("peisim: " + file + ".pin: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find(change), std::string::npos) << run.err;
    }
    if (c.changes.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_NE(run.out.find("The class table is the one pinned in " + file + ".pin.\n"), std::string::npos);
    }
  }
}

// The pin file is input: what its differences echo of it reaches the terminal escaped.
TEST(Explore, PinDifferencesEchoThePinFileEscaped) {
  ScratchDir dir;
  const std::string file = dir.Write("table.json", kRequestTable);
  ASSERT_EQ(RunPeisim({"explore", file, "--pin"}).exit_code, 0);
  std::string pin = ReadText(file + ".pin");
  const size_t count = pin.find("\"count\":");
  ASSERT_NE(count, std::string::npos) << pin;
  const size_t value = pin.find_first_of("0123456789", count);
  pin.replace(value, pin.find_first_not_of("0123456789", value) - value, "\"\\u009b31m\\u001b[2J\"");
  dir.Write("table.json.pin", pin);
  const Invocation run = RunPeisim({"explore", file});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_EQ(run.err.find("\xc2\x9b"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("pinned \"\\xc2\\x9b31m\\\\u001b[2J\""), std::string::npos) << run.err;
}

TEST(Explore, PinRefusesABuiltInScenarioAndABadPinFile) {
  const Invocation builtin = RunPeisim({"explore", "recovery-road", "--pin"});
  EXPECT_EQ(builtin.exit_code, 2);
  EXPECT_NE(builtin.err.find("--pin: recovery-road is a built-in scenario"), std::string::npos) << builtin.err;
  ScratchDir dir;
  const std::string file = dir.Write("table.json", kRequestTable);
  dir.Write("table.json.pin", "{\"classes\": [");
  const Invocation bad = RunPeisim({"explore", file});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.err.rfind("peisim: " + file + ".pin: line 1", 0), 0u) << bad.err;
}

}  // namespace
}  // namespace test
