// The module's entry: MM7, the marker PPI and the two notifications.
#include <gtest/gtest.h>

#include "module/entry/ServicesTable.h"
#include "sim/execution/ModuleBoundary.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Json;
using test::SimTest;
using Kind = sim::SequenceItem::Kind;

// Runs only the module's entry and checks what it leaves behind: one marker PPI, one registration
// covering both notifications, and a return status that follows the registration alone. The
// failure table injects a status into one of the two calls and reuses this fixture's sequence,
// which stops after dispatch so that neither notification fires. The last test bypasses the entry
// and checks how the services pointer is stored in MM7 and read back.
class EntryTest : public SimTest {
 protected:
  void SetUp() override { plan.sequence = {{Kind::kDispatch}}; }
};

TEST_F(EntryTest, Entry_InstallsMarkerThenRegistersBothNotificationsInOneCall) {
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);
  // The whole trace is compared, so any additional call from the entry fails the test.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "boot_start", "entry", "InstallPpi gBootStateModulePpiGuid",
                         "NotifyPpi gEarlyHandoffTriggerPpiGuid gFinalizeTriggerPpiGuid",
                         "entry_return", "boot_end"}));
  EXPECT_EQ(Events("entry_return")[0]["status"], EFI_SUCCESS);
  EXPECT_EQ(FinalState()["installed"], Json::array({"gBootStateModulePpiGuid"}));
}

struct EntryFailureCase {
  const char *name;
  sim::EventKind failing;
  EFI_STATUS injected;
  // An injected warning must come back unchanged, not turned into EFI_SUCCESS.
  EFI_STATUS entry_status;
  bool marker_installed;
};

class EntryFailureTest : public EntryTest, public ::testing::WithParamInterface<EntryFailureCase> {};

TEST_P(EntryFailureTest, Entry_ReturnsTheRegistrationStatusWhateverTheMarkerDid) {
  const EntryFailureCase &c = GetParam();
  plan.fail = {{.call = c.failing, .status = c.injected}};
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);
  ASSERT_EQ(Events("NotifyPpi").size(), 1u);  // registered even when the marker failed
  EXPECT_EQ(Events("entry_return")[0]["status"], c.entry_status);
  EXPECT_EQ(!FinalState()["installed"].empty(), c.marker_installed);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EntryFailureTest,
    ::testing::Values(
        EntryFailureCase{"MarkerFails", sim::EventKind::kInstallPpi, EFI_OUT_OF_RESOURCES, EFI_SUCCESS, false},
        EntryFailureCase{"RegistrationFails", sim::EventKind::kNotifyPpi, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, true},
        EntryFailureCase{"RegistrationWarns", sim::EventKind::kNotifyPpi, EFI_WARN_STALE_DATA, EFI_WARN_STALE_DATA, true}),
    test::CaseName());

TEST_F(EntryTest, ServicesTable_HoldsThePointerInTheLowHalfOfMm7AndZeroAbove) {
  uint64_t mm7 = 0;
  CONST EFI_PEI_SERVICES **read_back = nullptr;
  CONST EFI_PEI_SERVICES **given = nullptr;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    given = services;
    sim::WriteMm7(~0ull);  // every bit set, so the store must clear the high half
    SetServicesTable(services);
    mm7 = sim::ReadMm7();
    read_back = GetServicesTable();
  });
  // All 64 bits are compared: a pointer of 0x00123450 must give 0x0000000000123450, whereas a
  // store that kept the old high half would give 0xFFFFFFFF00123450.
  EXPECT_EQ(mm7, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(given)));
  EXPECT_EQ(read_back, given);
}

}  // namespace
