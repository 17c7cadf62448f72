// A scenario read for a run that takes its boots one at a time: no boot is kept, every boot
// comes back in order with its expectation, and a bad file is refused exactly as when it is
// read whole, with the same first mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SimFixture.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace test {
namespace {

using peisim::Expectation;
using peisim::InputError;
using peisim::Scenario;

// One boot of each kind: a mode by name, defaults with an expectation, and a numeric mode with its
// own sequence. expect_exit stands after the boots, so a reading has to get past them to know it.
constexpr const char *kThreeBoots = R"({"name": "three", "boots": [
  {"boot_mode": "BOOT_ON_S3_RESUME"},
  {"expect": {"how": "reset"}},
  {"boot_mode": 32, "sequence": ["dispatch"]}
], "expect_exit": 0})";

// What a visit of the boots saw, one line per boot.
std::vector<std::string> Visit(const Scenario &scenario, size_t stop_after = SIZE_MAX) {
  std::vector<std::string> seen;
  // The callback's result steers ForEachBoot: true asks for the next boot, false ends the visit.
  scenario.ForEachBoot([&](size_t index, const sim::BootPlan &plan, const std::optional<Expectation> &expect) {
    // The expectation shows as one of three things: "none" when the boot has none, "-" when it has
    // one that does not say how the boot ends, else the name of that ending.
    seen.push_back(std::to_string(index) + " mode " + std::to_string(plan.boot_mode) + " steps " +
                   std::to_string(plan.sequence.size()) + " keys " + std::to_string(plan.set.keys.size()) +
                   " expect " + (!expect ? "none" : expect->how ? sim::BootHowName(*expect->how) : "-"));
    // Tested after the boot is noted, so the boot that reaches the limit is still in the list.
    // With stop_after 2 the sizes are 1, then 2: the first gives true, the second false, and two
    // lines come back. A limit of 0 would still give one line.
    return seen.size() < stop_after;
  });
  return seen;
}

// The order of the visits matters: a full one, one stopped after two boots, then a full one again.
// The last would come up short if a visit left its reading position behind.
TEST(ScenarioStream, KeepsNoBootAndGivesEachInOrderWithItsExpectation) {
  const Scenario streamed = peisim::ParseScenarioStreamed(kThreeBoots);
  // A scenario that still takes its boots from the text has a non-null streamed(). The count and
  // the presence of expectations are asked for before the first visit, so they have to be known
  // from the parse alone.
  EXPECT_NE(streamed.streamed(), nullptr);
  EXPECT_EQ(streamed.BootCount(), 3u);
  EXPECT_TRUE(streamed.HasExpectations());
  EXPECT_EQ(streamed.name, "three");
  // The second boot gives no mode and no sequence, so it shows the defaults: mode 0 and four
  // steps. The third brings its own one-step sequence.
  const std::vector<std::string> want = {"0 mode 17 steps 4 keys 0 expect none",
                                         "1 mode 0 steps 4 keys 0 expect reset",
                                         "2 mode 32 steps 1 keys 0 expect none"};
  EXPECT_EQ(Visit(streamed), want);
  EXPECT_EQ(Visit(peisim::ParseScenario(kThreeBoots)), want) << "read whole, the boots are the same";
  EXPECT_EQ(Visit(streamed, 2), std::vector<std::string>(want.begin(), want.begin() + 2)) << "a visit can stop";
  EXPECT_EQ(Visit(streamed), want) << "and the boots can be read again";
}

// explore, powercut, diff and bench go back and forth between the boots: asked for all of
// them, a streamed scenario reads and holds them, the same as a whole reading gives.
TEST(ScenarioStream, HoldsEveryBootWhenAskedForThemAll) {
  const Scenario streamed = peisim::ParseScenarioStreamed(kThreeBoots);
  const Scenario whole = peisim::ParseScenario(kThreeBoots);
  // Calling boots() is what makes the scenario hold its boots, although the object is const. It
  // has to come before the check that streamed() is null. The assertion stops the test on a wrong
  // count, since the loop below indexes three boots.
  ASSERT_EQ(streamed.boots().size(), 3u);
  EXPECT_EQ(streamed.streamed(), nullptr) << "held from now on";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(streamed.boots()[i].boot_mode, whole.boots()[i].boot_mode) << "boot " << i;
    EXPECT_EQ(streamed.boots()[i].sequence.size(), whole.boots()[i].sequence.size()) << "boot " << i;
    // Only the presence of an expectation is compared here; how it says the boot ends is covered
    // by comparing the visits at the end.
    EXPECT_EQ(streamed.expectations()[i].has_value(), whole.expectations()[i].has_value()) << "boot " << i;
  }
  // Asked again after the switch, because the answers now have to hold for a scenario that no
  // longer streams.
  EXPECT_EQ(streamed.BootCount(), 3u);
  EXPECT_TRUE(streamed.HasExpectations());
  EXPECT_EQ(Visit(streamed), Visit(whole)) << "visited from memory, the boots are the same";
}

// Presence counts, not content: an empty expect on one boot is enough, and so is expect_exit with
// no boot expecting anything.
TEST(ScenarioStream, HasExpectationsOnlyWhenABootOrTheRunHasThem) {
  EXPECT_FALSE(peisim::ParseScenarioStreamed(R"({"boots": [{}, {}]})").HasExpectations());
  EXPECT_TRUE(peisim::ParseScenarioStreamed(R"({"boots": [{}, {"expect": {}}]})").HasExpectations());
  EXPECT_TRUE(peisim::ParseScenarioStreamed(R"({"boots": [{}], "expect_exit": 1})").HasExpectations());
}

// error is the location and the message joined as Refusal joins them, so both are compared in
// full.
struct BadText {
  const char *name;
  const char *text;
  const char *error;  // where: what
};

void PrintTo(const BadText &c, std::ostream *out) { *out << c.name; }

// Each holds a bad boot and another mistake: the one reported is the one a reading of the
// whole document meets first.
const BadText kBadTexts[] = {
    {"LastBootOfMany", R"({"boots": [{}, {}, {"boot_mode": "X"}]})",
     R"(boots[2].boot_mode: unknown boot mode "X" (a number or a PI name such as BOOT_ON_S3_RESUME))"},
    {"FirstOfTwoBadBoots", R"({"boots": [{}, {"absent": 1}, {"boot_mode": "X"}]})",
     "boots[1].absent: expected an array of PPI names, found a number"},
    {"ExpectationOfALaterBoot", R"({"boots": [{}, {"expect": {"how": "gone"}}]})",
     "boots[1].expect.how: expected completed, reset or fault"},
    {"BadJsonAfterABadBoot", R"({"boots": [{"boot_mode": "X"}, {}}])", 
     "line 1, column 34: not valid JSON: unexpected '}'; expected ']'"},
    {"FieldTwiceAfterABadBoot", R"({"boots": [{"boot_mode": "X"}, {"set": {}, "set": {}}]})",
     "boots[1].set: given twice"},
    {"UnknownFieldAfterTheBoots", R"({"boots": [{"boot_mode": "X"}], "nmae": "x"})",
     "nmae: unknown field (expected name, description, skip, machine, boots, expect_exit, vary, fail_each)"},
    {"BadMachineAfterTheBoots", R"({"boots": [{"boot_mode": "X"}], "machine": {"cmos": {"0x1FF": 1}}})",
     "machine.cmos.0x1FF: out of range: offset 0x1FF is above 0xFF"},
    {"BadExpectExitAfterABadBoot", R"({"boots": [{"boot_mode": "X"}], "expect_exit": 7})",
     R"(boots[0].boot_mode: unknown boot mode "X" (a number or a PI name such as BOOT_ON_S3_RESUME))"},
    {"BadExpectExitAfterGoodBoots", R"({"boots": [{}], "expect_exit": 7})",
     "expect_exit: expected 0 (every boot ran) or 1 (a boot ended in a module fault)"},
    {"NoBoots", R"({"boots": []})", "boots: a scenario boots the machine at least once: give {} for one default boot"},
    {"BootsNotAnArray", R"({"boots": {"a": {"boot_mode": "X"}}})", "boots: expected an array of boots, found an object"},
    {"BootsInsideTheMachine", R"({"machine": {"boots": [{"boot_mode": "X"}]}, "boots": [{}]})",
     "machine.boots: unknown field (expected cmos, cmos_file, keys, variables, rtc_power_lost, gen_pmcon_2, "
     "device_id, hsfs, rcba, buc, top_swap_locked, gpiobase)"},
};

// The cases above fix an order between mistakes. Broken JSON, a field given twice, an unknown
// top-level field and a bad machine are reported ahead of a bad boot mode, even when they stand
// later in the text. A bad expect_exit is not: with boot mode "X" and expect_exit 7 the boot is
// reported, and expect_exit only when the boots are good. A streamed reading therefore cannot
// report a bad boot as soon as it meets it.
class ScenarioStreamBadText : public ::testing::TestWithParam<BadText> {};

// Turns a parse into text that can be compared: the mistake, or "accepted" when nothing is thrown.
// The parsed scenario is dropped, so a caller that needs it parses again. Exceptions other than
// InputError pass through and fail the test.
std::string Refusal(const std::function<Scenario()> &parse) {
  try {
    parse();
  } catch (const InputError &e) {
    return e.where() + ": " + e.message();
  }
  return "accepted";
}

TEST_P(ScenarioStreamBadText, IsRefusedAsWhenReadWhole) {
  const std::string text = GetParam().text;
  // The whole reading is checked against the table first and then serves as the reference for the
  // streamed one. A reworded message fails the first comparison only; a streamed reading that
  // strays fails the second.
  const std::string whole = Refusal([&] { return peisim::ParseScenario(text); });
  EXPECT_EQ(whole, GetParam().error);
  EXPECT_EQ(Refusal([&] { return peisim::ParseScenarioStreamed(text); }), whole);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScenarioStreamBadText, ::testing::ValuesIn(kBadTexts), CaseName());

// How a text is laid out, against how a streamed reading takes it: a valid scenario's
// boots are cut apart and parsed one at a time; anything else is read as one document.
struct Layout {
  const char *name;
  // A std::string and not a char pointer, because some texts hold a NUL byte. In NulAfterTheEnd
  // the literal's s suffix keeps the NUL as the 16th character, the column its error names; a char
  // pointer would end the text after 15.
  std::string text;
  std::string refusal;  // empty for a valid scenario, else what the whole reading says
  // Looked at only when refusal is empty. The byte order mark case is the one valid text that sets
  // it to false: it is accepted, but its boots are not cut apart.
  bool split = true;    // for a valid scenario, whether its boots are cut apart
};

void PrintTo(const Layout &c, std::ostream *out) { *out << c.name; }

using namespace std::string_literals;

// Builds the path of the nesting error. The top level, boots, the boot and set take four levels
// and the first array under cmos is the fifth, so the array reached by 28 steps of "[0]" is level
// 33, the first one too deep.
std::string Repeated(const std::string &text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

const Layout kLayouts[] = {
    {"MarksInStrings",
     R"({"name": "]}[{\"\\", "boots": [{"set": {"keys": {"]}\"{": "00", "[\\[,": "01"}}}, {"boot_mode": 17}]})", ""},
    {"EscapedBootsKey", R"({"boo\u0074s": [{"boot_mode": 17}, {}]})", ""},
    {"BootsKeyDeeperToo", R"({"boots": [{"set": {"keys": {"boot": "00"}}}], "machine": {"keys": {"boots": "00"}}})",
     "machine.keys.boots: a controller key is four characters (\"SIP \" keeps its space), not \"boots\""},
    {"BootsOnlyDeeper", R"({"machine": {"boots": [{}]}})",
     "machine.boots: unknown field (expected cmos, cmos_file, keys, variables, rtc_power_lost, gen_pmcon_2, "
     "device_id, hsfs, rcba, buc, top_swap_locked, gpiobase)"},
    {"SpaceAndNewlinesEverywhere", " \r\n{ \"boots\"\t:\n[ {} ,\n\n{ \"boot_mode\" : 17 }\t] ,\n \"name\": \"n\" }\n\n",
     ""},
    {"FieldsAroundTheBoots", R"({"name": "n", "boots": [{"expect": {"how": "completed"}}], "expect_exit": 0})", ""},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     R"({"boots": [{}, {"boot_mode": 17}]})",
     "", false},
    {"BootsThatAreNotObjects", R"({"boots": [{}, 1, "x", [], null]})", "boots[1]: expected an object, found a number"},
    {"BootsThatAreNotValues", R"({"boots": [{}, tru]})",
     R"(line 1, column 19: not valid JSON: invalid literal; last read: '"boots": [{}, tru]')"},
    {"TrailingComma", R"({"boots": [{}, {},]})",
     "line 1, column 19: not valid JSON: unexpected ']'; expected '[', '{', or a literal"},
    {"MissingComma", "{\"boots\": [{}\n {}]}", "line 2, column 2: not valid JSON: unexpected '{'; expected ']'"},
    {"TwoCommas", R"({"boots": [{}, , {}]})",
     "line 1, column 16: not valid JSON: unexpected ','; expected '[', '{', or a literal"},
    {"TextAfterTheTopLevel", R"({"boots": [{}]} {})",
     "line 1, column 17: not valid JSON: unexpected '{'; expected end of input"},
    {"TopLevelNotAnObject", R"([{"boots": [{}]}])", "top level: expected an object, found an array"},
    {"NulInABoot", "{\"boots\": [{},\n {\"boot_mode\": 1\0}]}"s, "line 2, column 17: not valid JSON: a NUL byte"},
    {"NulAfterTheEnd", "{\"boots\": [{}]}\0"s, "line 1, column 16: not valid JSON: a NUL byte"},
    {"TwoBootsKeys", R"({"boots": [{}], "boots": [{}, {}]})", "boots: given twice"},
    {"BadJsonInALaterBoot", "{\"boots\": [\n  {},\n  {\"boot_mode\": 1,}\n]}",
     "line 3, column 19: not valid JSON: unexpected '}'; expected string literal"},
    {"StringOpenInABoot", "{\"boots\": [\n  {},\n  {\"boot_mode\": \"1}\n]}",
     "line 4, column 0: not valid JSON: invalid string: control character U+000A (LF) must be escaped to "
     "\\u000A or \\n; last read: '\"1}<U+000A>'"},
    {"BadJsonAfterTheBoots", "{\"boots\": [{}],\n \"name\": nul}",
     R"(line 2, column 13: not valid JSON: invalid literal; last read: '"name": nul}')"},
    {"NestedTooDeepInABoot", R"({"boots": [{"set": {"cmos": )" + std::string(30, '[') + std::string(30, ']') + "}}]}",
     "boots[0].set.cmos" + Repeated("[0]", 28) + ": nested deeper than 32 levels"},
};

class ScenarioStreamLayout : public ::testing::TestWithParam<Layout> {};

TEST_P(ScenarioStreamLayout, ReadsAsTheWholeDocumentDoes) {
  const Layout &layout = GetParam();
  const std::string refusal = Refusal([&] { return peisim::ParseScenario(layout.text); });
  EXPECT_EQ(refusal, layout.refusal.empty() ? "accepted" : layout.refusal);
  EXPECT_EQ(Refusal([&] { return peisim::ParseScenarioStreamed(layout.text); }), refusal);
  // A refused text has no scenario to compare, so the checks below run for valid ones only.
  if (!layout.refusal.empty()) return;
  const Scenario streamed = peisim::ParseScenarioStreamed(layout.text);
  const Scenario whole = peisim::ParseScenario(layout.text);
  // streamed() is non-null even when the boots were not cut apart, so split can be read for both
  // kinds. This would not hold after a call of boots(), which ends the streaming.
  EXPECT_EQ(streamed.streamed()->split, layout.split);
  EXPECT_EQ(streamed.BootCount(), whole.BootCount());
  EXPECT_EQ(streamed.HasExpectations(), whole.HasExpectations());
  EXPECT_EQ(streamed.name, whole.name);
  // Compares the boots themselves, so a boot cut at the wrong place shows even when the counts
  // agree.
  EXPECT_EQ(Visit(streamed), Visit(whole));
}

INSTANTIATE_TEST_SUITE_P(Texts, ScenarioStreamLayout, ::testing::ValuesIn(kLayouts), CaseName());

}  // namespace
}  // namespace test
