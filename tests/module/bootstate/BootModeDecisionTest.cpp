// The boot-mode decision: a request, the attempt count and the debug gate become a boot
// mode and marker PPIs.
#include <gtest/gtest.h>

#include "module/bootstate/BootModeDecision.h"
#include "module/bootstate/CmosMap.h"
#include "tests/module/bootstate/BootStateTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using bootstate_test::CallsAfter;
using bootstate_test::CallsStartingWith;
using bootstate_test::CaseName;
using test::SimTest;

// Checks how a boot request becomes a boot mode and marker PPIs, first by calling ApplyBootRequest
// alone and then through OnMemoryDiscovered, which applies the request found in CMOS. Every test
// arranges the simulated machine first, runs module code through RunAsModule or Boot, and then
// judges it by the recorded calls and the state left behind. The parameterised table covers the
// outcome of each request, count and gate combination it lists; the single tests pin the order of
// calls and the handling of missing CMOS access or a failed GetBootMode.
constexpr auto kCompleted = sim::BootOutcome::How::kCompleted;

// Distinct from every mode the decision sets, so that "unchanged" shows.
constexpr EFI_BOOT_MODE kEntryMode = BOOT_ON_S4_RESUME;

// These are whole trace lines, compared as text and in order, so a row fails on a missing, extra
// or reordered install as well as on a wrong GUID.
const std::string kOne = "InstallPpi gRequestOneMarkerPpiGuid";
const std::string kO = "InstallPpi gRequestOMarkerPpiGuid";
const std::string kGated = "InstallPpi gGatedRecoveryMarkerPpiGuid";
const std::string kRecovery = "InstallPpi EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI";

enum class Count { kNotCalled, kSucceeds, kFails };
// A failed key read and a missing key PPI expect the same mode and markers as a closed gate; only
// a successful read of an open value lets recovery through.
enum class Gate { kNotAsked, kOpen, kClosed, kReadFails, kNoPpi };

struct ApplyCase {
  const char *name;
  uint8_t request;
  Count count;
  Gate gate;
  // kEntryMode here means the mode was left alone. For request 0x72 with a closed gate, an allowed
  // count leaves kEntryMode while a refused one gives kFullMode; with an open gate both end in
  // kRecoveryMode, so the gate outweighs a refused count.
  EFI_BOOT_MODE mode_after;
  std::vector<std::string> installed;
};

class ApplyBootRequestTest : public SimTest, public ::testing::WithParamInterface<ApplyCase> {
 protected:
  // The count starts where calling it shows: 0 allows (and becomes 1), 2 refuses (and
  // resets to 0), and 2 left alone means it was not called.
  void ArrangeCount(Count count) {
    state().cmos[CMOS_ATTEMPT_COUNT] = count == Count::kSucceeds ? 0 : 2;
    // The request under test is passed as an argument, so this byte does not select it. It is set
    // nonzero to show whether a refused count cleared it.
    state().cmos[CMOS_BOOT_REQUEST] = 0x02;
  }
  static uint8_t CountAfter(Count count) {
    return count == Count::kNotCalled ? 2 : count == Count::kSucceeds ? 1 : 0;
  }

  // A gate that is not asked is left open, so that asking it by mistake would show.
  void ArrangeGate(Gate gate) {
    // The key holds the open value 2 even when its read is made to fail, so a closed outcome in
    // those rows comes from the failure and not from the data.
    SetKey("zDBG", {gate == Gate::kClosed ? uint8_t{1} : uint8_t{2}});
    if (gate == Gate::kReadFails) plan.fail = {{.call = sim::EventKind::kKeyRead, .key = "zDBG"}};
    if (gate == Gate::kNoPpi) plan.absent = {sim::PlatformPpi::kControllerKey};
  }
  // A failed read still leaves a line in the trace, so it counts as one; without the PPI there is
  // nothing to read through and no line appears.
  static bool GateRead(Gate gate) {
    return gate == Gate::kOpen || gate == Gate::kClosed || gate == Gate::kReadFails;
  }
};

TEST_P(ApplyBootRequestTest, ApplyBootRequest_SetsTheModeAndInstallsThePpisOfTheRequest) {
  const ApplyCase &c = GetParam();
  ArrangeCount(c.count);
  ArrangeGate(c.gate);

  EFI_BOOT_MODE mode = kEntryMode;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
              ApplyBootRequest(services, c.request, &mode);
            }).how,
            kCompleted);

  EXPECT_EQ(mode, c.mode_after);
  EXPECT_EQ(CallsStartingWith(Calls(), {"InstallPpi"}), c.installed);
  EXPECT_EQ(Cmos(CMOS_ATTEMPT_COUNT), CountAfter(c.count));
  // Only a refused count drops the stored request; an allowed or skipped count must leave 0x02 in
  // place.
  EXPECT_EQ(Cmos(CMOS_BOOT_REQUEST), c.count == Count::kFails ? 0 : 0x02);
  // Checking for exactly one read or none catches both a gate asked for a request that does not
  // need it and a gate asked twice.
  EXPECT_EQ(CallsStartingWith(Calls(), {"key.read zDBG"}).size(), GateRead(c.gate) ? 1u : 0u);
}

using enum Count;
using enum Gate;
constexpr EFI_BOOT_MODE kRecoveryMode = BOOT_IN_RECOVERY_MODE;
constexpr EFI_BOOT_MODE kFullMode = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE kFlashMode = BOOT_ON_FLASH_UPDATE;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Requests, ApplyBootRequestTest,
    ::testing::Values(
        ApplyCase{"One",                   0x01, kNotCalled, kNotAsked,  kRecoveryMode, {kOne, kRecovery}},
        ApplyCase{"RecoveryAllowed",       0x02, kSucceeds,  kNotAsked,  kRecoveryMode, {kRecovery}},
        ApplyCase{"RecoveryRefused",       0x02, kFails,     kNotAsked,  kFullMode,     {}},
        ApplyCase{"FlashUpdateAllowed",    0x03, kSucceeds,  kNotAsked,  kFlashMode,    {}},
        ApplyCase{"FlashUpdateRefused",    0x03, kFails,     kNotAsked,  kFullMode,     {}},
        ApplyCase{"RAllowedOpen",          0x72, kSucceeds,  kOpen,      kRecoveryMode, {kGated, kRecovery}},
        ApplyCase{"RRefusedOpen",          0x72, kFails,     kOpen,      kRecoveryMode, {kGated, kRecovery}},
        ApplyCase{"RAllowedClosed",        0x72, kSucceeds,  kClosed,    kEntryMode,    {}},
        ApplyCase{"RRefusedClosed",        0x72, kFails,     kClosed,    kFullMode,     {}},
        ApplyCase{"RAllowedGateReadFails", 0x72, kSucceeds,  kReadFails, kEntryMode,    {}},
        ApplyCase{"OAllowedOpen",          0x6F, kSucceeds,  kOpen,      kRecoveryMode, {kO, kGated, kRecovery}},
        ApplyCase{"ORefusedOpen",          0x6F, kFails,     kOpen,      kRecoveryMode, {kO, kGated, kRecovery}},
        ApplyCase{"OAllowedClosed",        0x6F, kSucceeds,  kClosed,    kEntryMode,    {kO}},
        ApplyCase{"ORefusedClosed",        0x6F, kFails,     kClosed,    kFullMode,     {kO}},
        ApplyCase{"OAllowedNoKeyPpi",      0x6F, kSucceeds,  kNoPpi,     kEntryMode,    {kO}},
        ApplyCase{"ORefusedNoKeyPpi",      0x6F, kFails,     kNoPpi,     kFullMode,     {kO}},
        ApplyCase{"None",                  0x00, kNotCalled, kNotAsked,  kEntryMode,    {}},
        ApplyCase{"Unknown04",             0x04, kNotCalled, kNotAsked,  kEntryMode,    {}},
        ApplyCase{"UnknownCapitalR",       0x52, kNotCalled, kNotAsked,  kEntryMode,    {}},
        ApplyCase{"UnknownFF",             0xFF, kNotCalled, kNotAsked,  kEntryMode,    {}}),
    CaseName());
// clang-format on

using BootModeDecisionTest = SimTest;

// Request 0x6F on a fresh count with the gate open passes through every step, so one trace shows
// the whole order. The marker for O comes before the count, which is why the table expects it even
// when the count refuses and the gate is closed.
TEST_F(BootModeDecisionTest, ApplyBootRequest_MarksOThenCountsThenAsksTheGate) {
  SetKey("zDBG", {2});
  EFI_BOOT_MODE mode = kEntryMode;
  ASSERT_EQ(
      RunAsModule([&](CONST EFI_PEI_SERVICES **services) { ApplyBootRequest(services, 0x6F, &mode); }).how,
      kCompleted);

  // All three prefixes go into one filter because separate lists would lose the order between
  // installs, CMOS accesses and the key read.
  EXPECT_EQ(CallsStartingWith(Calls(), {"InstallPpi", "cmos.", "key.read"}),
            (std::vector<std::string>{kO, "cmos.read 0xaf 00", "cmos.write 0xaf 01", "key.read zDBG 02",
                                      kGated, kRecovery}));
}

TEST_F(BootModeDecisionTest, MemoryDiscovered_RecordsCodeThenHobsThenAppliesRequestThenSetsMode) {
  plan.boot_mode = BOOT_ON_S4_RESUME;
  plan.sequence = bootstate_test::HandoffThenMemory();
  // Only the boot request byte is set. The primary request at 0x3d therefore reads 00 and the
  // handler goes on to this one, which counts the attempt from 0 to 1 and selects recovery, mode
  // 0x20.
  state().cmos[CMOS_BOOT_REQUEST] = 0x02;

  ASSERT_EQ(Boot().how, kCompleted);

  // Cutting the trace at the notification keeps calls made by the entry and the early hand-off
  // from satisfying the expectations for this handler.
  const std::vector<std::string> handler = CallsAfter(Calls(), bootstate_test::kMemoryDiscoveredNotify);
  EXPECT_EQ(
      CallsStartingWith(handler, {"GetBootMode", "cmos.write", "CreateHob", "cmos.read 0x3d", "InstallPpi",
                                  "SetBootMode", "notify_return"}),
      (std::vector<std::string>{"GetBootMode 0x5", "cmos.write 0xb0 04000010", "CreateHob",
                                "cmos.read 0x3d 00", "cmos.write 0xaf 01", kRecovery, "SetBootMode 0x20",
                                "notify_return EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"}));
  EXPECT_EQ(FinalState()["boot_mode"], BOOT_IN_RECOVERY_MODE);
}

TEST_F(BootModeDecisionTest, MemoryDiscovered_WithoutCmosSetsTheModeUnchanged) {
  plan.absent = {sim::PlatformPpi::kCmosAccess};
  state().cmos[CMOS_BOOT_REQUEST] = 0x02;
  plan.boot_mode = BOOT_ON_S4_RESUME;

  // Starting from an error value means the EFI_SUCCESS expected below has to come from the
  // handler.
  EFI_STATUS status = EFI_NOT_FOUND;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
              // The handler is called directly, without registration or a boot sequence. The
              // descriptor and PPI arguments are null, so this test relies on the handler not
              // needing either.
              status = OnMemoryDiscovered(const_cast<EFI_PEI_SERVICES **>(services), nullptr, nullptr);
            }).how,
            kCompleted);

  EXPECT_EQ(status, EFI_SUCCESS);
  // SetBootMode is expected even though the value does not change: 0x5 is the S4 resume mode that
  // the plan started with, and the unreadable request adds no marker.
  EXPECT_EQ(CallsStartingWith(Calls(), {"SetBootMode", "InstallPpi"}),
            std::vector<std::string>{"SetBootMode 0x5"});
}

// Whatever a failed GetBootMode left in the module's variable (here a fill), the boot
// counts as a full-configuration boot, and that is the mode set.
TEST_F(BootModeDecisionTest, MemoryDiscovered_AFailedGetBootModeCountsAsFullConfiguration) {
  // The platform's mode 0x5, the fill 0x5A and the expected 0x0 all differ, so the result shows
  // which of them the handler used.
  plan.boot_mode = kEntryMode;
  plan.fail = {{.call = sim::EventKind::kGetBootMode, .fill = 0x5A}};

  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
              OnMemoryDiscovered(const_cast<EFI_PEI_SERVICES **>(services), nullptr, nullptr);
            }).how,
            kCompleted);

  EXPECT_EQ(CallsStartingWith(Calls(), {"SetBootMode"}), std::vector<std::string>{"SetBootMode 0x0"});
  EXPECT_EQ(FinalState()["boot_mode"], BOOT_WITH_FULL_CONFIGURATION);
}

}  // namespace
