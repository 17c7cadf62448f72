// The status indicator: what each pattern writes to "LSSB", how it waits, and when it
// plays at all.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "module/entry/Guids.h"
#include "module/indicator/Indicator.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Json;
using test::SimTest;

// One step as the controller and the clock see it.
struct Step {
  // kOn and kPulse write the same "LSSB" value; they differ only in what times the step.
  enum Kind { kOff, kOn, kPulse } kind;
  // Length in milliseconds. The stall and the simulated clock count microseconds, hence the
  // factors of 1000 further down.
  uint32_t ms;
};

using Steps = std::vector<Step>;

Step Off(uint32_t ms) { return {Step::kOff, ms}; }
Step On(uint32_t ms) { return {Step::kOn, ms}; }
Step Pulse(uint32_t ms) { return {Step::kPulse, ms}; }

// Repeats a whole sequence, so Times(3, {Off(350), Pulse(200)}) gives six steps, alternating. A
// count of zero gives none.
Steps Times(int count, const Steps &steps) {
  Steps out;
  for (int i = 0; i < count; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

// Joins sequences end to end, in the order they are listed.
Steps Then(std::initializer_list<Steps> parts) {
  Steps out;
  for (const Steps &part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The "LSSB" writes and the waits of a boot, in order: "LSSB 0100", "stall 350000",
// "pulse 1 200 0".
std::vector<std::string> Observed(const std::vector<Json> &events) {
  // Events of other kinds, such as PPI lookups and key reads, are dropped, so the result can be
  // compared directly with Expected().
  std::vector<std::string> seen;
  for (const Json &event : events) {
    if (event["ev"] == "key.write" && event["key"] == "LSSB") {
      seen.push_back("LSSB " + event["data"].get<std::string>());
    } else if (event["ev"] == "stall") {
      seen.push_back("stall " + std::to_string(event["us"].get<uint64_t>()));
    } else if (event["ev"] == "pulse") {
      // The three arguments are printed as they were passed; Expected() has the step's
      // milliseconds as the second, between 1 and 0.
      const Json &args = event["args"];
      seen.push_back("pulse " + std::to_string(args[0].get<uint32_t>()) + " " +
                     std::to_string(args[1].get<uint32_t>()) + " " + std::to_string(args[2].get<uint32_t>()));
    }
  }
  return seen;
}

// What a played pattern should look like; a pulse step is timed by PULSE_PPI when
// it is there and by the stall otherwise.
std::vector<std::string> Expected(const Steps &steps, bool pulse_present) {
  std::vector<std::string> expected;
  for (const Step &step : steps) {
    // The write comes before the wait, because a step's duration counts from the moment its state
    // is set.
    expected.push_back(step.kind == Step::kOff ? "LSSB 0000" : "LSSB 0100");
    // Only a pulse step with the PPI present goes to the pulse call. A pulse step of 200 without
    // the PPI becomes "stall 200000", so the timing stays the same.
    if (step.kind == Step::kPulse && pulse_present) {
      expected.push_back("pulse 1 " + std::to_string(step.ms) + " 0");
    } else {
      expected.push_back("stall " + std::to_string(step.ms * 1000));
    }
  }
  return expected;
}

size_t CountKeyReads(const std::vector<Json> &events, const std::string &key) {
  size_t count = 0;
  // The comparison yields 0 or 1, which is added to the count.
  for (const Json &event : events) count += event["ev"] == "key.read" && event["key"] == key;
  return count;
}

// Holds what the pattern, silent and entry tests share: setting up "LSOF" and running module code
// with a check that it completed.
class IndicatorTest : public SimTest {
 protected:
  // "LSOF" answers with 0: only whether the read succeeds may count.
  void SetIndicator(bool present) {
    // When the indicator is not present the key is left unset, so that reading it fails.
    if (present) SetKey("LSOF", {0x00});
  }
  // Runs `body` as module code; a fault inside it fails the test.
  void Run(const test::ModuleBody &body) {
    const sim::BootOutcome outcome = RunAsModule(body);
    EXPECT_EQ(outcome.how, sim::BootOutcome::How::kCompleted) << outcome.error;
  }
};

struct PatternCase {
  uint32_t index;
  // True for patterns that read "LSOF" first and stay silent when that read fails.
  bool tests_lsof;
  Steps steps;
  // Stated separately from the steps, as is nominal_ms, so that a slip in building the list with
  // Times and Then is caught by the test itself.
  size_t step_count;
  uint32_t nominal_ms;
  // Whether the last step leaves "LSSB" on: patterns 1 and 5 end in an On or Pulse step, the
  // others in Off.
  bool left_on;
};

// Pattern 0 as an example: 3 x 550 ms, 3 x 850 ms, 350 ms and 3 x 550 ms make 6200 ms, in 6 + 6 +
// 1 + 6 = 19 steps.
const PatternCase kPatternCases[] = {
    {0, false,
     Then({Times(3, {Off(350), Pulse(200)}),
           Times(3, {Off(350), Pulse(500)}),
           {Off(350)},
           Times(3, {Pulse(200), Off(350)})}),
     19, 6200, false},
    {1, true, Times(20, {Off(50), On(50)}), 40, 2000, true},
    {2, false, {Pulse(500), Off(4500)}, 2, 5000, false},
    {3, false, Then({Times(3, {Pulse(500), Off(300)}), {Off(2600)}}), 7, 5000, false},
    {4, true, Then({{Off(300)}, Times(5, {On(500), Off(300)})}), 11, 4300, false},
    {5, true, Then({Times(10, {Off(100), On(100)}), {Pulse(300)}}), 21, 2300, true},
};

class IndicatorPatternTest : public IndicatorTest,
                             public ::testing::WithParamInterface<std::tuple<PatternCase, bool, bool>> {};

// Runs each pattern with and without the indicator and with and without PULSE_PPI, and compares
// the full sequence of writes and waits.
TEST_P(IndicatorPatternTest, ShowIndicatorPattern_PlaysEveryStepInOrderUnlessItNeedsAMissingIndicator) {
  const auto &[c, indicator, pulse] = GetParam();
  SetIndicator(indicator);
  if (!pulse) plan.absent = {sim::PlatformPpi::kPulse};
  const uint32_t index = c.index;
  Run([index](CONST EFI_PEI_SERVICES **services) { ShowIndicatorPattern(services, index); });

  // A pattern that does not test "LSOF" plays even when the indicator is missing.
  const bool plays = indicator || !c.tests_lsof;
  const uint32_t step_ms = std::accumulate(c.steps.begin(), c.steps.end(), 0u,
                                           [](uint32_t sum, const Step &s) { return sum + s.ms; });
  // Checks the table before the module's behaviour, so that a mistake in the expected data is
  // reported as such.
  ASSERT_EQ(c.steps.size(), c.step_count) << "the expected steps do not add up";
  ASSERT_EQ(step_ms, c.nominal_ms) << "the expected steps do not add up";

  const std::vector<Json> events = Events();
  // The key is read once for the whole pattern, not once per step, and not at all by patterns that
  // do not depend on it.
  EXPECT_EQ(CountKeyReads(events, "LSOF"), c.tests_lsof ? 1u : 0u);
  EXPECT_EQ(Observed(events), plays ? Expected(c.steps, pulse) : std::vector<std::string>{});
  // The clock must show the nominal time whether the pulse PPI or the stall timed the pulse steps,
  // and nothing beyond it: 6200 ms is 6200000.
  EXPECT_EQ(FinalState()["t_us"], plays ? uint64_t{c.nominal_ms} * 1000 : 0);
  // The key holds two bytes, and the first carries the state, so "LSSB 0100" is {1, 0}.
  if (plays) EXPECT_EQ(state().keys["LSSB"], (sim::Bytes{c.left_on ? uint8_t{1} : uint8_t{0}, 0}));
}

INSTANTIATE_TEST_SUITE_P(Patterns, IndicatorPatternTest,
                         ::testing::Combine(::testing::ValuesIn(kPatternCases), ::testing::Bool(),
                                            ::testing::Bool()),
                         [](const auto &info) {
                           // Index and both flags go into the name, since each combination needs a
                           // name of its own, such as Pattern0_Indicator_NoPulse.
                           return "Pattern" + std::to_string(std::get<0>(info.param).index) +
                                  (std::get<1>(info.param) ? "_Indicator" : "_NoIndicator") +
                                  (std::get<2>(info.param) ? "_Pulse" : "_NoPulse");
                         });

struct SilentCase {
  const char *label;
  uint32_t index;
  // Passes a null services pointer to the function in place of the real one.
  bool null_services;
  std::set<sim::PlatformPpi> absent;
};

class IndicatorSilentTest : public IndicatorTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(IndicatorSilentTest, ShowIndicatorPattern_WritesNothingAndWaitsNothing) {
  const SilentCase &c = GetParam();
  // The indicator is present, so a missing "LSOF" cannot be the reason for the silence.
  SetIndicator(true);
  plan.absent = c.absent;
  Run([&c](CONST EFI_PEI_SERVICES **services) {
    ShowIndicatorPattern(c.null_services ? nullptr : services, c.index);
  });
  EXPECT_EQ(Observed(Events()), std::vector<std::string>{});
  // Broader than the check above, which sees writes to "LSSB" only: no key at all may be written.
  EXPECT_TRUE(Events("key.write").empty());
  EXPECT_EQ(FinalState()["t_us"], 0);
}

// The valid indexes are 0 to 5, so 6 is the first one past the end. The other cases use pattern 0,
// which would play without the indicator.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndicatorSilentTest,
    ::testing::Values(SilentCase{"IndexSix", 6, false, {}}, SilentCase{"NullServices", 0, true, {}},
                      SilentCase{"NoStall", 0, false, {sim::PlatformPpi::kStall}},
                      SilentCase{"NoController", 0, false, {sim::PlatformPpi::kControllerKey}}),
    [](const auto &info) { return std::string(info.param.label); });

// Pins the order inside the function: the stall and controller PPIs are looked up before the index
// is rejected, and the pulse PPI is not looked up at all in that case.
TEST_F(IndicatorTest, ShowIndicatorPattern_IndexSixStillLocatesBothPpisInOrder) {
  Run([](CONST EFI_PEI_SERVICES **services) { ShowIndicatorPattern(services, 6); });
  std::vector<std::string> located;
  for (const Json &event : Events("LocatePpi")) located.push_back(event["guid"]);
  EXPECT_EQ(located, (std::vector<std::string>{"EFI_PEI_STALL_PPI", "gControllerKeyPpiGuid"}));
}

TEST_F(IndicatorTest, IndicatorStep_AFailedWriteStillWaitsTheFullStep) {
  SetIndicator(true);
  // Each write to "LSSB" fails, since the rule does not pick out a single call.
  plan.fail = {{.call = sim::EventKind::kKeyWrite, .key = "LSSB"}};
  Run([](CONST EFI_PEI_SERVICES **services) { ShowIndicatorPattern(services, 4); });
  // Failed writes are logged too. Pattern 4 has 11 steps, so all were tried, and the clock still
  // reaches 300 + 5 x 800 = 4300 ms.
  EXPECT_EQ(Events("key.write").size(), 11u);
  EXPECT_EQ(FinalState()["t_us"], 4300000);
}

TEST_F(IndicatorTest, IndicatorStep_WritesTheKeyButNeitherPulsesNorStallsForZeroDurationOrNoStall) {
  Run([](CONST EFI_PEI_SERVICES **services) {
    CONST EFI_PEI_STALL_PPI *stall = nullptr;
    CONTROLLER_KEY_PPI *controller = nullptr;
    (*services)->LocatePpi(services, &gEfiPeiStallPpiGuid, 0, nullptr, (VOID **)&stall);
    (*services)->LocatePpi(services, &gControllerKeyPpiGuid, 0, nullptr, (VOID **)&controller);
    // Zero duration with a valid stall: the state is written, and neither the pulse nor the stall
    // is called.
    IndicatorStep(services, stall, controller, IndicatorOnPulse, 0);
    IndicatorStep(services, nullptr, controller, IndicatorOn, 500);  // no stall to wait with
  });
  EXPECT_EQ(Observed(Events()), (std::vector<std::string>{"LSSB 0100", "LSSB 0100"}));
  // Both lookups are the test's own, so IndicatorStep did not even search for the pulse PPI in
  // these two calls.
  EXPECT_EQ(Events("LocatePpi").size(), 2u);
  EXPECT_EQ(FinalState()["t_us"], 0);
}

TEST_F(IndicatorTest, PrepareIndicator_WaitsTwoSecondsOnlyWhenLsofReads) {
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present ? "LSOF readable" : "LSOF missing");
    // A fresh machine for each pass, because the "LSOF" key set in the first pass would otherwise
    // still be there in the second.
    machine_ = sim::Machine();
    SetIndicator(present);
    Run([](CONST EFI_PEI_SERVICES **services) { PrepareIndicator(services); });
    // The wait is a single stall of 2000000 microseconds, not several shorter ones.
    EXPECT_EQ(Observed(Events()),
              present ? std::vector<std::string>{"stall 2000000"} : std::vector<std::string>{});
    EXPECT_TRUE(Events("key.write").empty());
  }
}

struct EntryCase {
  const char *label;
  void (*entry)(CONST EFI_PEI_SERVICES **);
  bool indicator;
  size_t lssb_writes;
  // Lead-in plus pattern: with the indicator, pattern 0 takes 2000000 + 6200000 = 8200000.
  uint64_t t_us;
  std::vector<std::string> opening;  // the first key reads, writes and waits
};

class IndicatorEntryTest : public IndicatorTest, public ::testing::WithParamInterface<EntryCase> {};

TEST_P(IndicatorEntryTest, IndicatePattern_LeadsInOnlyWithTheIndicatorThenPlays) {
  const EntryCase &c = GetParam();
  SetIndicator(c.indicator);
  Run([&c](CONST EFI_PEI_SERVICES **services) { c.entry(services); });

  std::vector<std::string> calls;
  for (const std::string &call : Calls()) {
    if (call.starts_with("key.") || call.starts_with("stall")) calls.push_back(call);
  }
  // Cuts the log to the length of the expected opening. A shorter log keeps its size and so fails
  // the comparison; what follows the opening is covered by the write count and the clock.
  calls.resize(std::min(calls.size(), c.opening.size()));
  EXPECT_EQ(calls, c.opening);
  EXPECT_EQ(Events("key.write").size(), c.lssb_writes);
  EXPECT_EQ(FinalState()["t_us"], c.t_us);
}

// Patterns 1 and 4 show "LSOF" read twice, once for the lead-in and once by the pattern itself,
// while pattern 0 reads it for the lead-in only. Without the indicator, pattern 0 therefore starts
// at once and the other two do nothing.
INSTANTIATE_TEST_SUITE_P(
    Entries, IndicatorEntryTest,
    ::testing::Values(
        EntryCase{"Pattern0_Indicator",
                  IndicatePattern0,
                  true,
                  19,
                  8200000,
                  {"key.read LSOF 00", "stall 2000000", "key.write LSSB 0000"}},
        EntryCase{"Pattern0_NoIndicator",
                  IndicatePattern0,
                  false,
                  19,
                  6200000,
                  {"key.read LSOF", "key.write LSSB 0000", "stall 350000"}},
        EntryCase{"Pattern1_Indicator",
                  IndicatePattern1,
                  true,
                  40,
                  4000000,
                  {"key.read LSOF 00", "stall 2000000", "key.read LSOF 00", "key.write LSSB 0000"}},
        EntryCase{"Pattern1_NoIndicator", IndicatePattern1, false, 0, 0, {"key.read LSOF", "key.read LSOF"}},
        EntryCase{"Pattern4_Indicator",
                  IndicatePattern4,
                  true,
                  11,
                  6300000,
                  {"key.read LSOF 00", "stall 2000000", "key.read LSOF 00", "key.write LSSB 0000"}},
        EntryCase{"Pattern4_NoIndicator", IndicatePattern4, false, 0, 0, {"key.read LSOF", "key.read LSOF"}}),
    [](const auto &info) { return std::string(info.param.label); });

}  // namespace
