// peisim powercut: a cut before and after every persistent write (and after each byte of
// a CMOS write), the machine booted on until it settles, and the properties checked.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/explore/Powercut.h"

namespace test {
namespace {

using peisim::explore::Powercut;
using peisim::explore::PowercutOptions;
using peisim::explore::PowercutResult;
using peisim::explore::Property;

// Runs the power-cut exploration on scenarios and checks where it cuts, which properties the boots
// after a cut break, and how the peisim command reports that as text, as JSON and as scenario
// files that can be replayed. The early tests call Powercut directly; the later ones go through
// RunPeisim and read its exit code and output. A result holds one plain chain, booted without a
// cut, and a chain in results for each entry of cuts, matched by index. The name given to this
// helper must be that of a built-in scenario, whose text is parsed here.
PowercutResult CutEverywhere(const std::string &name) {
  PowercutOptions options;
  options.workers = 3;
  options.progress = false;
  const peisim::EmbeddedFile *file = peisim::FindBuiltinScenario(name);
  return Powercut(name, peisim::ParseScenario(file->text), nullptr, options);
}

// Chains of boots without a cut, and what the counted-request rule makes of them.
struct Chain {
  const char *name;
  const char *scenario;
  const char *breach;  // "" when the chain keeps every property
};

// GoogleTest finds this by argument-dependent lookup and prints the chain's name in a failure;
// without it the struct would be shown as raw bytes.
void PrintTo(const Chain &c, std::ostream *out) { *out << c.name; }

class Chains : public ::testing::TestWithParam<Chain> {};

// A chain is judged by result.plain alone, so what cuts do to it has no say here. The details of
// its breaches are joined without a separator and compared as one string: a second breach, or one
// that names other boots, fails the row just as a missing one does.
TEST_P(Chains, KeepOrBreakTheCountedRequestRule) {
  PowercutOptions options;
  options.workers = 1;
  options.progress = false;
  const PowercutResult result = Powercut("chain", peisim::ParseScenario(GetParam().scenario), nullptr, options);
  std::string breaches;
  for (const auto &breach : result.plain.breaches) breaches += breach.detail;
  EXPECT_EQ(breaches, GetParam().breach);
  EXPECT_TRUE(result.plain.settled);
}

// One boot whose sequence stops after memory_discovered, where a boot written as {} takes the
// default sequence. It is a string literal that joins with the raw strings around it, so each use
// must stand outside their quotes.
#define NO_FINALISATION R"({"sequence": ["dispatch", "early_handoff", "memory_discovered"]})"

// A row lists the boots it has to steer and the machine then boots on until it settles, which is
// how one listed boot gives a chain. The last row breaks the rule: boots 1 and 2 recover for
// request 02 with counts of 1 and 2, boot 3 counts to 3 and resets the count, but its write to
// 0xAC fails and the request still stands. Boots 4 and 5 recover with counts of 1 and 2 again,
// which makes four in a row where two are allowed.
INSTANTIATE_TEST_SUITE_P(
    Powercut, Chains,
    ::testing::Values(
        Chain{"TwoRecoveriesThenTheDrop", R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [)" NO_FINALISATION "]}", ""},
        Chain{"ThreeFromAStoredFF", R"({"machine": {"cmos": {"0xAC": 2, "0xAF": 255}}, "boots": [)" NO_FINALISATION "]}",
              ""},
        Chain{"APrimaryRequestIsCountedAgainAfterTheDrop",
              R"({"machine": {"cmos": {"0x3D": 3}}, "boots": [)" NO_FINALISATION "," NO_FINALISATION "," NO_FINALISATION
              "," NO_FINALISATION "," NO_FINALISATION "]}",
              ""},
        Chain{"AnOpenGateIsNotCounted",
              R"({"machine": {"cmos": {"0xAC": "0x72"}, "keys": {"zDBG": "02"}}, "boots": [)" NO_FINALISATION "]}", ""},
        Chain{"FinalisationLowersTheCountEveryBoot",
              R"({"machine": {"cmos": {"0xAC": 2}, "keys": {"SIPB": "00"}}, "boots": [{}, {}, {}, {}]})", ""},
        Chain{"OtherSoftwareResettingTheCountStartsAgain",
              R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [)" NO_FINALISATION
              R"(, {"sequence": ["dispatch", "early_handoff", "memory_discovered"], "set": {"cmos": {"0xAF": 0}}},
                 {"sequence": ["dispatch", "early_handoff", "memory_discovered"], "set": {"cmos": {"0xAF": 0}}}]})",
              ""},
        Chain{"AFailedClearOfTheRequestKeepsItStanding",
              R"({"machine": {"cmos": {"0xAC": 2}}, "boots": [)" NO_FINALISATION "," NO_FINALISATION
              R"(, {"sequence": ["dispatch", "early_handoff", "memory_discovered"],
                    "fail": [{"call": "cmos.write", "offset": "0xAC"}]}]})",
              "4 recovery or flash-update boots in a row for request 02 in 0xAC (boots 1, 2, 4 and 5), at most 2 "
              "before a count drops it"}),
    CaseName());

TEST(Powercut, PlansACutBeforeAndAfterEveryWriteAndAfterEveryByte) {
  const PowercutResult result = CutEverywhere("recovery-road");
  std::vector<std::string> writes;
  for (const auto &w : result.writes) writes.push_back(std::to_string(w.number) + " " + w.what);
  // The list fixes the order of the writes as well as their contents: moving one write in the
  // module changes it.
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "1 key.write \"SPDO\" = 01", "2 key.write \"SIP \" = 10", "3 cmos.write 0xAF = 01",
                        "4 key.write \"SPDO\" = 00", "5 key.write \"SIP \" = 11", "6 cmos.write 0xAF = 00",
                        "7 cmos.write 0xD0 = 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
                        "8 cmos.write 0xF0 = 41", "9 key.write \"AUPO\" = 01"}));
  // Two cuts for each of the 9 writes make 18. The 32-byte CMOS write at 0xD0 adds one after each
  // of its bytes 1 to 31; byte 32 adds none, since that point is the write's own "after". 18 + 31
  // = 49.
  EXPECT_EQ(result.cuts.size(), 9u * 2 + 31);
  // Writes 1 to 6 take two cuts each, indexes 0 to 11, so index 12 is the first cut of write 7 and
  // index 13 leaves one of its 32 bytes written.
  EXPECT_EQ(result.cuts[12].when, "before");  // the key copy's
  EXPECT_EQ(result.cuts[13].when, "after byte 1");
  EXPECT_EQ(result.cuts[13].cut.bytes, 1u);
  for (const auto &chain : result.results) EXPECT_TRUE(chain.settled);
}

// The one window the module's fixed order of writes opens: a cut after the count is reset
// to 0 and before the request is cleared leaves the request standing with a count of 0,
// so two more recovery boots follow before the third count drops it.
TEST(Powercut, FindsTheKnownWindowAndNothingElseOnTheBuiltInScenarios) {
  // Gathers the breaches of all scenarios before comparing, so the exact list below fails on a new
  // window in one of them as well as on the loss of the known one.
  std::vector<std::string> found;
  for (const peisim::EmbeddedFile &file : peisim::EmbeddedScenarioFiles()) {
    const PowercutResult result = CutEverywhere(std::string(file.stem));
    // What is streamed is evaluated only when the check fails, and then the list has an entry, so
    // breaches[0] exists whenever it is read.
    EXPECT_TRUE(result.plain.breaches.empty()) << file.stem << ": " << result.plain.breaches[0].detail;
    for (size_t i = 0; i < result.cuts.size(); ++i) {
      for (const auto &breach : result.results[i].breaches) {
        // The cut names its write by index from 0, and the write's boot counts from 0 too, hence
        // the + 1 that gives the boot number the report shows.
        const auto &write = result.writes[result.cuts[i].write];
        found.push_back(std::string(file.stem) + " boot " + std::to_string(write.boot + 1) + " " + write.what + " " +
                        result.cuts[i].when + ": " + peisim::explore::PropertyName(breach.property) + ": " +
                        breach.detail);
      }
    }
  }
  const std::string window =
      "counted-request: 4 recovery or flash-update boots in a row for request 02 in 0xAC (boots 1, 2, 4 and 5), "
      "at most 2 before a count drops it";
  // Both cuts leave the same machine, since no persistent write lies between the end of the first
  // write and the start of the second. Boots 1 and 2 recover, boot 3 loses its power, and boots 4
  // and 5 count from 0 again: 4 in all.
  EXPECT_EQ(found, (std::vector<std::string>{"stuck-request boot 3 cmos.write 0xAF = 00 after: " + window,
                                             "stuck-request boot 3 cmos.write 0xAC = 00 before: " + window}));
}

TEST(Powercut, TheCommandShowsTheWindowAndFailsTheCheck) {
  // recovery-road keeps every property, yet the command exits with 4: one breaking scenario is
  // enough to fail the run.
  const Invocation run = RunPeisim({"powercut", "stuck-request", "recovery-road"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  EXPECT_NE(run.out.find("Break (2 cut points): " + std::string(peisim::explore::PropertyText(Property::kCountedRequest))),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    boot 3 write 4 cmos.write 0xAF = 00: after\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("recovery-road: 1 boot, 9 persistent writes, 49 cut points\n\nKeep every property (49"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Without a cut"), std::string::npos) << run.out;
}

TEST(Powercut, JsonHasEveryCutPointAndWhatItBreaks) {
  // With - as its path the JSON goes to standard output, and parsing run.out would fail if report
  // text were mixed in with it.
  const Invocation run = RunPeisim({"powercut", "stuck-request", "--json", "-"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const Json scenario = Json::parse(run.out)["scenarios"][0];
  EXPECT_EQ(scenario["writes"].size(), 11u);
  // 11 writes at two cuts each: no CMOS write in this scenario is longer than one byte, so no cut
  // falls inside a write.
  ASSERT_EQ(scenario["cuts"].size(), 22u);
  std::vector<std::string> breaking;
  for (const Json &cut : scenario["cuts"]) {
    EXPECT_TRUE(cut["settled"].get<bool>());
    if (!cut["breaks"].empty()) {
      breaking.push_back(cut["what"].get<std::string>() + " " + cut["when"].get<std::string>() + " " +
                         cut["breaks"][0]["property"].get<std::string>());
    }
  }
  EXPECT_EQ(breaking, (std::vector<std::string>{"cmos.write 0xAF = 00 after counted-request",
                                                "cmos.write 0xAC = 00 before counted-request"}));
}

TEST(Powercut, AScenarioThatKeepsEveryPropertyPasses) {
  const Invocation run = RunPeisim({"powercut", "recovery-road"});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
}

// A break shows what the boots after its first cut point did, from the cut boot on.
TEST(Powercut, ABreakShowsTheBootsAfterTheCut) {
  const Invocation run = RunPeisim({"powercut", "stuck-request"});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  const std::string chain = "  the boots with the power lost after cmos.write 0xAF = 00 (boot 3 write 4):\n"
                            "    boot 3  power_lost, BOOT_WITH_FULL_CONFIGURATION,";
  const size_t at = run.out.find(chain);
  ASSERT_NE(at, std::string::npos) << run.out;
  // Two more recovery boots, then the third count drops the request.
  const std::string after = run.out.substr(at + chain.size());
  // find returns npos, the largest size_t, for a line that is absent. The two comparisons
  // therefore fail when boot 4 or boot 5 is missing, but would pass without boot 6, which needs a
  // check of its own.
  const size_t recovery = after.find("    boot 4 (settling)  completed, BOOT_IN_RECOVERY_MODE,");
  const size_t second = after.find("    boot 5 (settling)  completed, BOOT_IN_RECOVERY_MODE,");
  const size_t dropped = after.find("    boot 6 (settling)  completed, BOOT_WITH_FULL_CONFIGURATION,");
  EXPECT_LT(recovery, second) << after;
  EXPECT_LT(second, dropped) << after;
  EXPECT_NE(dropped, std::string::npos) << after;
}

// --emit writes each breaking cut point as a scenario; replayed, it boots as the chain did.
TEST(Powercut, EmitWritesEachBreakingCutAsAScenarioThatReplaysIt) {
  ScratchDir dir;
  const std::string out = (dir.path() / "cuts").string();
  const std::string json = (dir.path() / "cuts.json").string();
  const Invocation run = RunPeisim({"powercut", "stuck-request", "--emit", out, "--json", json});
  EXPECT_EQ(run.exit_code, 4) << run.err;
  std::vector<std::pair<std::string, Json>> breaking;
  // Held in a variable because the loop walks a part of the document: before C++23, a range-for
  // over a part of a temporary outlives the temporary.
  const Json all = Json::parse(ReadText(json));
  for (const Json &cut : all["scenarios"][0]["cuts"]) {
    if (cut["breaks"].empty()) continue;
    // A file name has dashes where the cut point has spaces, so "after byte 1" would end in
    // after-byte-1. The first name here is stuck-request-boot-3-write-4-after.json.
    std::string when = cut["when"].get<std::string>();
    std::replace(when.begin(), when.end(), ' ', '-');
    breaking.push_back({"stuck-request-boot-" + std::to_string(cut["boot"].get<int>()) + "-write-" +
                            std::to_string(cut["write"].get<int>()) + "-" + when + ".json",
                        cut["outcomes"]});
  }
  ASSERT_EQ(breaking.size(), 2u);
  for (const auto &[file, outcomes] : breaking) {
    SCOPED_TRACE(file);
    const std::string path = (std::filesystem::path(out) / file).string();
    const std::string trace = (dir.path() / "t.jsonl").string();
    const Invocation replay = RunPeisim({"run", path, "--trace", trace});
    EXPECT_EQ(replay.exit_code, 0) << replay.err;
    const std::string again = (dir.path() / "again.json").string();
    ASSERT_EQ(RunPeisim({"explore", path, "--json", again}).exit_code, 0);
    // A class of one point lists the one history of each CMOS field.
    Json boots = Json::parse(ReadText(again))["classes"][0]["boots"];
    // explore gives a CMOS field a list of histories where powercut's outcomes give its values
    // directly. Moving the single history into values puts both in one form, so that whole boots
    // can be compared.
    for (Json &boot : boots) {
      for (Json &field : boot["cmos"]) {
        ASSERT_EQ(field["histories"].size(), 1u);
        field["values"] = field["histories"][0];
        field.erase("histories");
      }
    }
    EXPECT_EQ(boots, outcomes);
  }
}

// A scenario's expect holds for it without a cut: powercut checks it on the plain run.
TEST(Powercut, ExpectIsCheckedOnThePlainRun) {
  struct Case {
    const char *what;
    const char *scenario;
    int exit_code;
    const char *err;
  };
  const Case cases[] = {
      {"an expect that holds", R"({"machine": {"cmos": {"0xAC": 1}}, "boots": [{"expect": {"patterns": [0]}}]})", 0, ""},
      {"an expect that fails", R"({"boots": [{"expect": {"boot_mode": "BOOT_IN_RECOVERY_MODE"}}]})", 4,
       "boots[0].expect.boot_mode: want BOOT_IN_RECOVERY_MODE, got BOOT_WITH_FULL_CONFIGURATION\n"},
  };
  ScratchDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.Write("case.json", c.scenario);
    const Invocation run = RunPeisim({"powercut", file});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    // A failed expect exits with the same 4 as a broken property, but its message goes to standard
    // error and names the scenario file.
    EXPECT_EQ(run.err, *c.err ? "peisim: " + file + ": " + c.err : std::string());
  }
}

}  // namespace
}  // namespace test
