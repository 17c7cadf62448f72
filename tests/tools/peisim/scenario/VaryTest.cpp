// vary: the points of an exploration, every value checked as if it stood at its path in
// the scenario, and the sets of values written short.
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/scenario/MachineFormat.h"
#include "tools/peisim/scenario/Vary.h"
#include "tools/peisim/explore/Ranges.h"

namespace test {
namespace {

using peisim::Exploration;
using peisim::InputError;
using peisim::kMostHeldBoots;
using peisim::ParseExploration;

// Both arguments are pasted in as JSON text, so a caller can pass a malformed vary such as a plain
// array. The machine sets 0xAF to 7 so that a test can see a byte it does not vary come through.
std::string WithVary(const std::string &vary, const std::string &boots = "[{}]") {
  return R"({"machine": {"cmos": {"0xAF": 7}}, "vary": )" + vary + R"(, "boots": )" + boots + "}";
}

TEST(Vary, ExpandsTheCartesianProductWithTheLastPathFastest) {
  const Exploration e = ParseExploration(WithVary(
      R"({"boots[0].boot_mode": ["BOOT_ON_S3_RESUME", "0x81"], "machine.cmos.0xAC": [1, "2..3"],
          "machine.keys.zDBG": ["00", null]})"));
  // The middle path has three values, not two: the range "2..3" is spread into 2 and 3 beside the
  // 1.
  ASSERT_EQ(e.points(), 2u * 3u * 2u);
  EXPECT_EQ(e.paths[1].label, "0xAC");
  std::vector<uint32_t> values;
  // Decode gives an index into each path's values, not the values themselves. A path's weight is
  // the product of the counts after it, here 6, 2 and 1. Index 1 of 0xAC is therefore the value 2,
  // as the description shows.
  e.Decode(9, values);  // 9 = 1*6 + 1*2 + 1
  EXPECT_EQ(values, (std::vector<uint32_t>{1, 1, 1}));
  EXPECT_EQ(e.Describe(values), "boots[0].boot_mode 0x81, 0xAC 2, \"zDBG\" null");
  peisim::Scenario scenario = e.base;
  // The key is planted first because the base has none: only then does its absence at the end
  // prove that null removes a key.
  scenario.machine.keys["zDBG"] = {2};
  e.Apply(values, scenario);
  EXPECT_EQ(scenario.boots()[0].boot_mode, 0x81u);
  EXPECT_EQ(scenario.machine.cmos[0xAC], 2);
  EXPECT_EQ(scenario.machine.cmos[0xAF], 7);  // what is not varied stays as the scenario has it
  EXPECT_EQ(scenario.machine.keys.count("zDBG"), 0u);
}

// Points one after another, each set over the one before where every path overwrites, are
// the points Decode and Apply make afresh: paths that set one byte twice, a key set and
// removed, a boot's field and its set.
TEST(Vary, StepAndApplyFromGiveEachPointAsDecodeAndApplyDo) {
  // 172 is 0xAC in decimal, so two paths set the same byte and the one applied last decides it.
  // The counts 2, 2, 2, 3, 2 and 2 make 96 points.
  const Exploration e = ParseExploration(WithVary(
      R"({"boots[0].boot_mode": ["BOOT_ON_S3_RESUME", "0x81"], "machine.cmos.0xAC": [1, 2],
          "machine.keys.zDBG": ["00", null], "machine.cmos.172": [3, 4, 5], "boots[0].set.cmos.0x3D": [6, 7],
          "boots[0].set.keys.AUPO": ["01", null]})"));
  // Going over the previous point is right only if the paths from the given index on overwrite
  // what they set; 0 asks this for all of them.
  ASSERT_TRUE(e.Overwrites(0));
  std::vector<uint32_t> stepped, decoded;
  e.Decode(0, stepped);
  peisim::Scenario over = e.base;
  // The first point is applied in full, since ApplyFrom later sets only the paths from the changed
  // one on and relies on the earlier ones being in place.
  e.Apply(stepped, over);
  for (uint64_t point = 1; point < e.points(); ++point) {
    // Step moves to the next point and returns the first path whose index changed. From point 0 to
    // 1 only the last path moves, giving 5; from 1 to 2 the last goes back to 0 and the one before
    // it moves, giving 4.
    const size_t changed = e.Step(stepped);
    e.Decode(point, decoded);
    ASSERT_EQ(stepped, decoded) << point;
    // Decoded anew because Step has already overwritten the previous point's indexes.
    const std::vector<uint32_t> before = [&] {
      std::vector<uint32_t> v;
      e.Decode(point - 1, v);
      return v;
    }();
    // Together these two checks pin the returned index: the paths before it are unchanged, and the
    // path at it did change. Too high a value would leave a stale path in the scenario.
    EXPECT_TRUE(std::equal(stepped.begin(), stepped.begin() + changed, before.begin())) << point;
    EXPECT_NE(stepped[changed], before[changed]) << point;
    e.ApplyFrom(changed, stepped, over);
    // A fresh copy of the base for each point, while the other scenario carries its state from
    // point to point; a leftover key or byte would show as a difference.
    peisim::Scenario fresh = e.base;
    e.Apply(decoded, fresh);
    EXPECT_EQ(peisim::MachineJson(over.machine), peisim::MachineJson(fresh.machine)) << point;
    EXPECT_EQ(over.boots()[0].boot_mode, fresh.boots()[0].boot_mode) << point;
    EXPECT_EQ(over.boots()[0].set.cmos, fresh.boots()[0].set.cmos) << point;
    EXPECT_EQ(over.boots()[0].set.keys, fresh.boots()[0].set.keys) << point;
  }
  // After the last point the indexes wrap to those of point 0, so only the returned count of paths
  // tells that the walk is over.
  EXPECT_EQ(e.Step(stepped), e.paths.size());  // past the last point
  EXPECT_EQ(stepped, std::vector<uint32_t>(e.paths.size(), 0));

  // Variables keep the order they came in: setting them over another point is no fresh point.
  const Exploration vars = ParseExploration(WithVary(
      R"({"boots[0].set.variables": [[{"name": "A", "guid": "gPlatformVariableGuid", "data": "00"}], []],
          "machine.cmos.0xAC": [1, 2]})"));
  // From path 0 on the variables are included, so the answer is no. From path 1 on only the CMOS
  // byte is left, which can be overwritten.
  EXPECT_FALSE(vars.Overwrites(0));
  EXPECT_TRUE(vars.Overwrites(1));
}

// With no paths the product of the counts is 1: the scenario as it stands. fail_each is read
// without a vary beside it.
TEST(Vary, AScenarioWithoutVaryIsOnePoint) {
  const Exploration e = ParseExploration(R"({"fail_each": true, "boots": [{}, {}]})");
  EXPECT_EQ(e.points(), 1u);
  EXPECT_TRUE(e.fail_each);
  EXPECT_EQ(e.base.BootCount(), 2u);
}

TEST(Vary, ACmosDumpIsReadNextToTheScenarioFile) {
  ScratchDir dir;
  std::string dump(256, '\0');
  dump[0xAC] = 2;
  dir.Write("dump.bin", dump);
  // Written empty on purpose: the scenario's text is passed separately, and the path only tells
  // where the dump lies.
  const std::string file = dir.Write("s.json", "");
  const Exploration e = ParseExploration(
      R"({"machine": {"cmos_file": "dump.bin"}, "vary": {"machine.cmos.0xAF": [0, 1]}, "boots": [{}]})", file);
  EXPECT_EQ(e.base.machine.cmos[0xAC], 2);
  EXPECT_EQ(e.points(), 2u);
}

// Both ends count, so 0 to 255 gives 256 values. The label comes back in hex although the range
// was written in decimal.
TEST(Vary, ARangeIsInclusiveAndReachesTheLargestByte) {
  const Exploration e = ParseExploration(WithVary(R"({"machine.cmos.0xAF": "0..255"})"));
  ASSERT_EQ(e.paths[0].values.size(), 256u);
  EXPECT_EQ(e.paths[0].values.back().label, "0xFF");
  EXPECT_EQ(*e.paths[0].values.back().number, 255u);
}

// where has to match in full, while what only has to occur in the message.
struct BadVary {
  const char *name;
  const char *vary;
  const char *where;
  const char *what;  // a part of the message
};

void PrintTo(const BadVary &v, std::ostream *out) { *out << v.name; }

class BadVaries : public ::testing::TestWithParam<BadVary> {};

TEST_P(BadVaries, AreReportedAtTheirValue) {
  try {
    ParseExploration(WithVary(GetParam().vary));
    // Reached only if nothing was thrown; without it an accepted vary would pass the test
    // unnoticed.
    FAIL() << "accepted";
  } catch (const InputError &e) {
    EXPECT_EQ(e.where(), GetParam().where);
    EXPECT_NE(std::string(e.what()).find(GetParam().what), std::string::npos) << e.what();
  }
}

// A bad item of a list is reported with its index, as [1] for the 256 in [1, 256], but a range is
// one string and gets none. Twice shows that values are compared by what they mean: 1 and "0x01"
// are the same byte.
INSTANTIATE_TEST_SUITE_P(
    Vary, BadVaries,
    ::testing::Values(
        BadVary{"ByteOutOfRange", R"({"machine.cmos.0xAC": [1, 256]})", "vary.machine.cmos.0xAC[1]", "above 0xFF"},
        BadVary{"RangeOutOfRange", R"({"machine.cmos.0xAC": "250..300"})", "vary.machine.cmos.0xAC", "above 0xFF"},
        BadVary{"OffsetOutOfRange", R"({"machine.cmos.0x100": [1]})", "vary.machine.cmos.0x100[0]", "offset"},
        BadVary{"UnknownMachineField", R"({"machine.nope": [1]})", "vary.machine.nope[0]", "unknown field"},
        BadVary{"NoSuchBoot", R"({"boots[1].boot_mode": [0]})", "vary.boots[1].boot_mode", "has 1 boot"},
        BadVary{"UnknownBootMode", R"({"boots[0].boot_mode": ["BOOT_SOMETIMES"]})", "vary.boots[0].boot_mode[0]",
                "unknown boot mode"},
        BadVary{"NotAPath", R"({"cmos.0xAC": [1]})", "vary.cmos.0xAC", "not a path"},
        BadVary{"NoOffset", R"({"machine.cmos": [1]})", "vary.machine.cmos", "names no offset"},
        BadVary{"EmptyList", R"({"machine.cmos.0xAC": []})", "vary.machine.cmos.0xAC", "empty list"},
        BadVary{"Backwards", R"({"machine.cmos.0xAC": "5..1"})", "vary.machine.cmos.0xAC", "backwards"},
        BadVary{"Twice", R"({"machine.cmos.0xAC": [1, "0x01"]})", "vary.machine.cmos.0xAC[1]", "listed twice"},
        BadVary{"KeyAsNumber", R"({"machine.keys.zDBG": [2]})", "vary.machine.keys.zDBG[0]", "hex byte string"},
        BadVary{"NotAList", R"({"machine.cmos.0xAC": 5})", "vary.machine.cmos.0xAC", "a list of values"},
        BadVary{"NotAnObject", R"([1])", "vary", "an object"},
        // Refused before the values are made: 2^24 of them took 2.9 GB.
        BadVary{"TooManyValues", R"({"machine.rcba": "0..16777215"})", "vary.machine.rcba", "too many values"}),
    CaseName());

// Its boots are held for every point: a file of millions of boots is refused before room is
// made for them (four million took 3.5 GB, then failed).
TEST(Vary, AnExplorationHoldsAtMostSoManyBoots) {
  // One boot is there before the loop adds 65536 more, so the text holds 65537, one above the
  // limit.
  std::string boots = "{}";
  for (size_t i = 0; i < kMostHeldBoots; ++i) boots += ",{}";
  try {
    ParseExploration(R"({"vary": {"machine.cmos.0xAC": [1, 2]}, "boots": [)" + boots + "]}");
    FAIL() << "accepted";
  } catch (const InputError &e) {
    EXPECT_EQ(e.where(), "boots");
    EXPECT_EQ(e.message(), "65537 boots: a scenario held whole (by explore, powercut, diff, bench and bless) has at "
                           "most 65536; run and test take any number");
  }
}

// numbers may come in any order and with duplicates; text is the exact result.
struct Compressed {
  const char *name;
  std::vector<uint64_t> numbers;
  const char *text;
};

void PrintTo(const Compressed &c, std::ostream *out) { *out << c.name; }

class CompressedNumbers : public ::testing::TestWithParam<Compressed> {};

TEST_P(CompressedNumbers, RunsBecomeRanges) {
  // ValueLabel writes the ends of each run. 10, 1, 3, 4, 5, 12, 11 falls into the runs 1, 3 to 5
  // and 10 to 12, giving "1, 3..5, 0xA..0xC". Two neighbours are already a range, and a repeated 3
  // does not break one.
  EXPECT_EQ(peisim::explore::CompressNumbers(GetParam().numbers, peisim::ValueLabel), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, CompressedNumbers,
    ::testing::Values(Compressed{"TwoAndALoneOne", {0xFF, 1, 0}, "0..1, 0xFF"}, Compressed{"None", {}, ""},
                      Compressed{"One", {5}, "5"}, Compressed{"Duplicates", {3, 3, 4}, "3..4"},
                      Compressed{"SeveralRuns", {10, 1, 3, 4, 5, 12, 11}, "1, 3..5, 0xA..0xC"},
                      Compressed{"EveryByte", [] {
                                   // The lambda is called on the spot, so the case holds the
                                   // finished list of 256 numbers.
                                   std::vector<uint64_t> all;
                                   for (uint64_t i = 0; i < 256; ++i) all.push_back(i);
                                   return all;
                                 }(),
                                 "0..0xFF"}),
    CaseName());

}  // namespace
}  // namespace test
