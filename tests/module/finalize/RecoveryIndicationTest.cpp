// The indicator pattern that reports a recovery boot at finalisation.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "module/entry/Descriptors.h"
#include "module/entry/PeiServicesLib.h"
#include "module/finalize/RecoveryIndication.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;
using How = sim::BootOutcome::How;

// CMOS offset of the count. The test seeds the count here, and one case makes the read of this
// same offset fail, so the seed and the fault rule have to agree on it.
constexpr uint32_t kAttemptCount = 0xAF;
// Expected numbers of LSSB writes for the two patterns. The lengths differ, so the count alone
// tells which one was shown; 59 would mean both.
constexpr size_t kPattern0Steps = 19;
constexpr size_t kPattern1Steps = 40;

struct IndicationCase {
  const char *name;
  bool marker;  // the request-one marker PPI is installed
  EFI_BOOT_MODE boot_mode;
  uint8_t count;
  bool indicator_present;  // "LSOF" answers
  bool cmos_absent;
  std::vector<sim::FaultRule> fail;
  size_t indicator_writes;
};
void PrintTo(const IndicationCase &row, std::ostream *out) { *out << row.name; }

class RecoveryIndicationTest : public SimTest,
                               public ::testing::WithParamInterface<IndicationCase> {};

// With the marker, pattern 0 appears whatever values the boot mode and count hold, and without
// LSOF. Pattern 1 needs recovery mode, a count of exactly 1 and an LSOF that answers.
TEST_P(RecoveryIndicationTest, ReportRecoveryIndication_ShowsPattern0ForTheMarkerAnd1ForCountOne) {
  const IndicationCase &c = GetParam();
  state().cmos[kAttemptCount] = c.count;
  // The byte is 0x00 even in the case that expects 40 writes, so what matters is that the key
  // answers, not what it holds.
  if (c.indicator_present) SetKey("LSOF", {0x00});
  plan.boot_mode = c.boot_mode;
  plan.fail = c.fail;
  if (c.cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};
  const bool marker = c.marker;

  // The marker has to be installed before the call, within the same module run, because the report
  // looks for it while it runs.
  ASSERT_EQ(RunAsModule([marker](CONST EFI_PEI_SERVICES **services) {
              if (marker) InstallPpi(RequestOneMarkerPpiList);
              ReportRecoveryIndication(services);
            }).how,
            How::kCompleted);

  size_t writes = 0;
  // rfind with position 0 is a prefix test, and its bool result adds 0 or 1 to the count.
  for (const std::string &call : Calls()) writes += call.rfind("key.write LSSB", 0) == 0;
  EXPECT_EQ(writes, c.indicator_writes);
  // Showing nothing also means not holding the boot.
  if (c.indicator_writes == 0) EXPECT_TRUE(Events("stall").empty());
}

const std::vector<sim::FaultRule> kNoFailure;

// MarkerRecoveryCount1 meets the conditions for both patterns and still expects 19 writes, so the
// marker takes precedence. RecoveryCount0 and RecoveryCount2 sit on either side of the one count
// that shows pattern 1.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, RecoveryIndicationTest,
    ::testing::Values(
        IndicationCase{"MarkerFullConfigurationCount0", true, BOOT_WITH_FULL_CONFIGURATION, 0,
                       false, false, kNoFailure, kPattern0Steps},
        IndicationCase{"MarkerRecoveryCount1", true, BOOT_IN_RECOVERY_MODE, 1, true, false,
                       kNoFailure, kPattern0Steps},
        IndicationCase{"MarkerFlashUpdateCount2", true, BOOT_ON_FLASH_UPDATE, 2, true, false,
                       kNoFailure, kPattern0Steps},
        IndicationCase{"RecoveryCount1", false, BOOT_IN_RECOVERY_MODE, 1, true, false, kNoFailure,
                       kPattern1Steps},
        IndicationCase{"RecoveryCount1NoIndicator", false, BOOT_IN_RECOVERY_MODE, 1, false, false,
                       kNoFailure, 0},
        IndicationCase{"RecoveryCount0", false, BOOT_IN_RECOVERY_MODE, 0, true, false, kNoFailure,
                       0},
        IndicationCase{"RecoveryCount2", false, BOOT_IN_RECOVERY_MODE, 2, true, false, kNoFailure,
                       0},
        IndicationCase{"FlashUpdateCount1", false, BOOT_ON_FLASH_UPDATE, 1, true, false, kNoFailure,
                       0},
        // The count and the boot mode are read before the marker is looked for.
        IndicationCase{"MarkerCmosAccessMissing", true, BOOT_IN_RECOVERY_MODE, 1, true, true,
                       kNoFailure, 0},
        IndicationCase{"MarkerCountUnreadable", true, BOOT_IN_RECOVERY_MODE, 1, true, false,
                       {{.call = sim::EventKind::kCmosRead, .offset = kAttemptCount}}, 0},
        IndicationCase{"MarkerBootModeUnreadable", true, BOOT_IN_RECOVERY_MODE, 1, true, false,
                       {{.call = sim::EventKind::kGetBootMode}}, 0}),
    test::CaseName());

}  // namespace
