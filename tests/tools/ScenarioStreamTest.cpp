// A scenario read for a run that takes its boots one at a time: no boot is kept, every boot
// comes back in order with its expectation, and a bad file is refused exactly as when it is
// read whole, with the same first mistake.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SimFixture.h"
#include "tools/peisim/ScenarioFile.h"

namespace test {
namespace {

using peisim::Expectation;
using peisim::InputError;
using peisim::Scenario;

// The boots differ in what they leave out. The first names its mode, which reads as 17, the second
// has nothing but an expectation and so gets mode 0, and the third gives its mode as a number and
// a sequence of its own. A boot without a sequence gets four steps, as the wanted lines below
// show.
constexpr const char *kThreeBoots = R"({"name": "three", "boots": [
  {"boot_mode": "BOOT_ON_S3_RESUME"},
  {"expect": {"how": "reset"}},
  {"boot_mode": 32, "sequence": ["dispatch"]}
], "expect_exit": 0})";

// What a visit of the boots saw, one line per boot.
std::vector<std::string> Visit(const Scenario &scenario, size_t stop_after = SIZE_MAX) {
  // The visitor's return value decides whether the visit goes on. With stop_after 2, the first
  // boot leaves one line and returns true, the second makes it two and returns false, and the
  // third is not seen. The default of SIZE_MAX is never reached, so such a visit sees every boot.
  std::vector<std::string> seen;
  scenario.ForEachBoot([&](size_t index, const sim::BootPlan &plan, const std::optional<Expectation> &expect) {
    // An expectation that does not say how the boot ends is written "-", so it cannot be mistaken
    // for a boot with no expectation, which is written "none".
    seen.push_back(std::to_string(index) + " mode " + std::to_string(plan.boot_mode) + " steps " +
                   std::to_string(plan.sequence.size()) + " expect " + (expect ? expect->how.value_or("-") : "none"));
    return seen.size() < stop_after;
  });
  return seen;
}

TEST(ScenarioStream, KeepsNoBootAndGivesEachInOrderWithItsExpectation) {
  const Scenario streamed = peisim::ParseScenarioStreamed(kThreeBoots);
  EXPECT_TRUE(streamed.boots.empty());
  EXPECT_TRUE(streamed.expect.empty());
  // The count and the presence of expectations must be known although both vectors are empty, so
  // code that handles a streamed scenario has to ask these methods and not the vectors.
  EXPECT_EQ(streamed.BootCount(), 3u);
  EXPECT_TRUE(streamed.HasExpectations());
  EXPECT_EQ(streamed.name, "three");
  const std::vector<std::string> want = {"0 mode 17 steps 4 expect none", "1 mode 0 steps 4 expect reset",
                                         "2 mode 32 steps 1 expect none"};
  EXPECT_EQ(Visit(streamed), want);
  EXPECT_EQ(Visit(peisim::ParseScenario(kThreeBoots)), want) << "read whole, the boots are the same";
  EXPECT_EQ(Visit(streamed, 2), std::vector<std::string>(want.begin(), want.begin() + 2)) << "a visit can stop";
  // This visit comes after one that was cut short at two boots, so it also shows that an early
  // stop leaves no reading position behind: the next visit starts at boot 0 again.
  EXPECT_EQ(Visit(streamed), want) << "and the boots can be read again";
}

// An empty "expect" object still counts as an expectation, and so does an "expect_exit" with no
// expectation on any boot.
TEST(ScenarioStream, HasExpectationsOnlyWhenABootOrTheRunHasThem) {
  EXPECT_FALSE(peisim::ParseScenarioStreamed(R"({"boots": [{}, {}]})").HasExpectations());
  EXPECT_TRUE(peisim::ParseScenarioStreamed(R"({"boots": [{}, {"expect": {}}]})").HasExpectations());
  EXPECT_TRUE(peisim::ParseScenarioStreamed(R"({"boots": [{}], "expect_exit": 1})").HasExpectations());
}

struct BadText {
  const char *name;
  const char *text;
  // Mistakes in the document's form win over a bad value inside a boot, even one that stands
  // earlier. In BadJsonAfterABadBoot the mode "X" comes first, but the text breaks at the stray
  // brace, the 34th character counted from one, and that is reported. A bad expect_exit is weaker:
  // it is reported when the boots are good and gives way to boots[0] when they are not.
  const char *error;  // where: what
};

// GoogleTest prints a parameter through this function, so a failing case shows its name and not
// the bytes of the struct.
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
     "nmae: unknown field (expected name, description, machine, boots, expect_exit)"},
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

class ScenarioStreamBadText : public ::testing::TestWithParam<BadText> {};

// Turns the outcome of a parse into one string that can be compared. A text that is let through
// gives "accepted", which differs from every error in the table, and an exception of another type
// is not caught here and fails the test.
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
  const std::string whole = Refusal([&] { return peisim::ParseScenario(text); });
  EXPECT_EQ(whole, GetParam().error);
  // The streamed reading is compared with what the whole reading said, not with the table, so this
  // line fails when the two readers differ, even if the table's wording is out of date.
  EXPECT_EQ(Refusal([&] { return peisim::ParseScenarioStreamed(text); }), whole);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScenarioStreamBadText, ::testing::ValuesIn(kBadTexts), CaseName());

}  // namespace
}  // namespace test
