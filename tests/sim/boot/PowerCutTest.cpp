// Power lost at a persistent write: the boot ends there, and the machine keeps exactly
// what was written before the cut (and, inside a CMOS write, the bytes written so far).
#include <gtest/gtest.h>

#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;
using How = sim::BootOutcome::How;
constexpr uint32_t kWhole = sim::PowerCut::kWhole;

struct CountCut {
  const char *name;
  sim::PowerCut cut;
  uint8_t count_after;    // 0xAF
  uint8_t request_after;  // 0xAC
};

void PrintTo(const CountCut &c, std::ostream *out) { *out << c.name; }

// Request 2 at count 2: the boot writes "SPDO" (1), "SIP " (2), 0xAF = 03 (3), 0xAF = 00 (4)
// and 0xAC = 00 (5), in that order.
class PowerCutCountTest : public SimTest, public ::testing::WithParamInterface<CountCut> {};

TEST_P(PowerCutCountTest, KeepsWhatWasWrittenBeforeTheCut) {
  state().cmos[0xAC] = 2;
  state().cmos[0xAF] = 2;
  plan.sequence = {{sim::SequenceItem::Kind::kDispatch},
                   {sim::SequenceItem::Kind::kEarlyHandoff},
                   {sim::SequenceItem::Kind::kMemoryDiscovered}};
  plan.power_cut = GetParam().cut;
  const sim::BootOutcome outcome = Boot();
  EXPECT_EQ(outcome.how, How::kPowerLost);
  EXPECT_EQ(Cmos(0xAF), GetParam().count_after);
  EXPECT_EQ(Cmos(0xAC), GetParam().request_after);
  EXPECT_EQ(state().keys.count("SPDO"), 1u);
  EXPECT_TRUE(Events("SetBootMode").empty());
  EXPECT_EQ(Events().back()["ev"], "boot_end");
  EXPECT_EQ(Events().back()["how"], "power_lost");
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, PowerCutCountTest,
    ::testing::Values(CountCut{"BeforeTheCountIsRaised", {3, 0}, 2, 2},
                      CountCut{"AfterTheCountIsRaised", {3, kWhole}, 3, 2},
                      CountCut{"BeforeTheCountIsReset", {4, 0}, 3, 2},
                      CountCut{"AfterTheCountIsResetBeforeTheRequestIsCleared", {5, 0}, 0, 2},
                      CountCut{"AfterTheRequestIsCleared", {5, kWhole}, 0, 0}),
    test::CaseName());

class PowerCutTest : public SimTest {};

TEST_F(PowerCutTest, InsideACmosWriteKeepsTheBytesWrittenSoFar) {
  // An S4 resume records 04 00 00 01 at 0xB0 first of all.
  plan.boot_mode = BOOT_ON_S4_RESUME;
  for (uint32_t i = 0; i < 4; ++i) state().cmos[0xB0 + i] = 0xEE;
  plan.power_cut = sim::PowerCut{1, 2};
  EXPECT_EQ(Boot().how, How::kPowerLost);
  EXPECT_EQ(sim::ToHex(state().cmos.data() + 0xB0, 4), "0400eeee");
  EXPECT_TRUE(Events("key.write").empty());
}

TEST_F(PowerCutTest, AVolatileVariableIsNotAPersistentWrite) {
  // Early hand-off writes "SPDO", "SIP " and then the volatile "HardwareBootMode": the
  // third persistent write is the count at memory discovery, not the variable.
  state().cmos[0xAC] = 2;
  plan.power_cut = sim::PowerCut{3, 0};
  EXPECT_EQ(Boot().how, How::kPowerLost);
  EXPECT_EQ(Events("var.set").size(), 1u);
  EXPECT_EQ(Cmos(0xAF), 0);
}

TEST_F(PowerCutTest, APlanWithoutACutCompletes) {
  state().cmos[0xAC] = 2;
  EXPECT_EQ(Boot().how, How::kCompleted);
  EXPECT_EQ(Cmos(0xAF), 0);  // counted at memory discovery, lowered by finalisation
}

}  // namespace
