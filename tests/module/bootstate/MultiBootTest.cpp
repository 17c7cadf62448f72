// A counted recovery request over several boots of one machine, with nothing finalising
// the boots: CMOS carries the count from one boot to the next.
#include <gtest/gtest.h>

#include <algorithm>

#include "module/bootstate/CmosMap.h"
#include "tests/module/bootstate/BootStateTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using bootstate_test::CaseName;
using test::Json;
using test::SimTest;

struct BootResult {
  EFI_BOOT_MODE mode;
  bool recovery_ppi;
  uint8_t count;         // CMOS_ATTEMPT_COUNT after the boot
  uint8_t boot_request;  // CMOS_BOOT_REQUEST after the boot
};

struct MultiBootCase {
  const char *name;
  UINT32 offset;  // where other software left the request 2
  std::vector<BootResult> boots;
};

class MultiBootTest : public SimTest, public ::testing::WithParamInterface<MultiBootCase> {};

TEST_P(MultiBootTest, RecoveryRequest_IsHonouredTwiceThenDroppedOnTheThirdBoot) {
  const MultiBootCase &c = GetParam();
  state().cmos[c.offset] = 0x02;
  plan.sequence = bootstate_test::HandoffThenMemory();

  for (size_t boot = 0; boot < c.boots.size(); ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot + 1));
    const BootResult &want = c.boots[boot];
    ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

    EXPECT_EQ(FinalState()["boot_mode"], want.mode);
    const Json installed = FinalState()["installed"];
    const bool recovery_ppi =
        std::find(installed.begin(), installed.end(), "EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI") != installed.end();
    EXPECT_EQ(recovery_ppi, want.recovery_ppi);
    EXPECT_EQ(Cmos(CMOS_ATTEMPT_COUNT), want.count);
    EXPECT_EQ(Cmos(CMOS_BOOT_REQUEST), want.boot_request);
  }
}

// The limit clears CMOS_BOOT_REQUEST only: a primary request comes back on the next boot
// and its count starts again.
constexpr BootResult kRecoveryCount1 = {BOOT_IN_RECOVERY_MODE, true, 1, 0x02};
constexpr BootResult kRecoveryCount2 = {BOOT_IN_RECOVERY_MODE, true, 2, 0x02};
constexpr BootResult kDropped = {BOOT_WITH_FULL_CONFIGURATION, false, 0, 0x00};
constexpr BootResult kPrimaryCount1 = {BOOT_IN_RECOVERY_MODE, true, 1, 0x00};
constexpr BootResult kPrimaryCount2 = {BOOT_IN_RECOVERY_MODE, true, 2, 0x00};

INSTANTIATE_TEST_SUITE_P(
    RequestPlaces, MultiBootTest,
    ::testing::Values(MultiBootCase{"BootRequest",
                                    CMOS_BOOT_REQUEST,
                                    {kRecoveryCount1, kRecoveryCount2, kDropped, kDropped}},
                      MultiBootCase{"PrimaryRequest",
                                    CMOS_PRIMARY_REQUEST,
                                    {kPrimaryCount1, kPrimaryCount2, kDropped, kPrimaryCount1}}),
    CaseName());

}  // namespace
