// Closing a recovery or flash-update boot: the "SPDO"/"SIP " decision, the CMOS steps and
// their failures, the power action, and the whole recovery road on one boot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "module/finalize/Finalize.h"
#include "tests/support/SimFixture.h"

namespace {

using test::CallOf;
using test::Json;
using test::SimTest;
using How = sim::BootOutcome::How;

constexpr uint32_t kPrimaryRequest = 0x3D;
constexpr uint32_t kBootRequest = 0xAC;
constexpr uint32_t kAttemptCount = 0xAF;
constexpr uint32_t kKeyCopy = 0xD0;
constexpr uint32_t kKeyCopyMark = 0xF0;
constexpr uint8_t kMarkBefore = 0x13;  // anything but 0x41, so a mark written shows

constexpr uint32_t kBucAddress = 0xFED1C000 + 0x3414;  // at the default RCBA

constexpr uint16_t kStrapReleased = 0x2000;  // HSFS with FDOPSS = 1
constexpr uint16_t kStrapAsserted = 0x0000;  // FDOPSS = 0

// The key trail: "SPDO"/"SIP "/"AUPO" writes as key and data, and "SIPB" reads.
const std::string kSpdo = "SPDO 00";
const std::string kSip = "SIP  11";
const std::string kAupo = "AUPO 01";
const std::string kSipb = "SIPB";

// Bytes no ASCII text or small integer on the stack would contain.
sim::Bytes HbkpValue() {
  sim::Bytes bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xC0 + i);
  return bytes;
}

// A pending request 2 counted twice, "SIPB" = 1 and "HBKP" set, on the default LP part
// with the strap released.
class FinalizeTest : public SimTest {
 protected:
  void SetUp() override {
    state().cmos[kBootRequest] = 0x02;
    state().cmos[kAttemptCount] = 2;
    state().cmos[kKeyCopyMark] = kMarkBefore;
    SetKey("HBKP", HbkpValue());
    SetKey("SIPB", {0x01});
  }

  sim::BootOutcome Finalize() {
    return RunAsModule([](CONST EFI_PEI_SERVICES **services) { FinalizeRecoveryBoot(services); });
  }

  std::vector<std::string> KeyTrail() const {
    std::vector<std::string> trail;
    for (const Json &event : Events()) {
      const std::string ev = event["ev"];
      const std::string key = event.value("key", "");
      if (ev == "key.read" && key == "SIPB") trail.push_back(key);
      if (ev == "key.write" && (key == "SPDO" || key == "SIP " || key == "AUPO")) {
        trail.push_back(CallOf(event).substr(std::string("key.write ").size()));
      }
    }
    return trail;
  }

  std::vector<std::string> CallsStartingWith(const std::string &prefix) const {
    return test::CallsStartingWith(Calls(), {prefix});
  }

  bool PowerActionCalled() const { return !Events("power_action").empty(); }

  bool AupoSet() {
    const auto found = state().keys.find("AUPO");
    return found != state().keys.end() && found->second == sim::Bytes{0x01};
  }

  sim::Bytes KeyCopy() {
    return sim::Bytes(state().cmos.begin() + kKeyCopy, state().cmos.begin() + kKeyCopy + 32);
  }

  // The copy and its mark are there, or neither changed.
  void ExpectKeyCopy(bool saved) {
    EXPECT_EQ(KeyCopy(), saved ? HbkpValue() : sim::Bytes(32, 0));
    EXPECT_EQ(Cmos(kKeyCopyMark), saved ? 0x41 : kMarkBefore);
  }
};

// ---- "SPDO" and "SIP " from the strap, the device ID, "SIPB" and Top Swap ----------

struct DecisionCase {
  const char *name;
  uint16_t hsfs;
  uint16_t device_id;
  std::optional<uint8_t> sipb;  // nullopt: the key is missing, its read fails
  uint8_t buc;
  bool top_swap_locked;
  std::vector<std::string> trail;
  std::optional<uint8_t> buc_written;
  bool goes_on;
};
void PrintTo(const DecisionCase &row, std::ostream *out) { *out << row.name; }

class KeyDecisionTest : public FinalizeTest, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(KeyDecisionTest, FinalizeRecoveryBoot_WritesKeysAndGoesOnAsStrapDeviceAndSipbSay) {
  const DecisionCase &c = GetParam();
  state().hsfs = c.hsfs;
  state().device_id = c.device_id;
  state().buc = c.buc;
  state().top_swap_locked = c.top_swap_locked;
  if (c.sipb) {
    SetKey("SIPB", {*c.sipb});
  } else {
    state().keys.erase("SIPB");
  }

  ASSERT_EQ(Finalize().how, How::kCompleted);

  EXPECT_EQ(KeyTrail(), c.trail);
  // BUC is read only when "SIPB" failed, read back only after a write, and the only
  // register written.
  const size_t buc_reads = c.sipb ? 0 : c.buc_written ? 2 : 1;
  size_t reads = 0;
  for (const Json &read : Events("mmio.read")) reads += read["addr"] == kBucAddress;
  EXPECT_EQ(reads, buc_reads);
  const std::vector<Json> writes = Events("mmio.write");
  ASSERT_EQ(writes.size(), c.buc_written ? 1u : 0u);
  if (c.buc_written) {
    EXPECT_EQ(writes[0]["addr"], kBucAddress);
    EXPECT_EQ(writes[0]["value"], *c.buc_written);
  }
  EXPECT_EQ(state().buc, c.buc_written && !c.top_swap_locked ? *c.buc_written : c.buc);
  // Going on means the CMOS steps, "AUPO" and the power action; stopping touches none.
  EXPECT_EQ(Cmos(kAttemptCount), c.goes_on ? 1 : 2);
  EXPECT_EQ(CallsStartingWith("cmos.write").empty(), !c.goes_on);
  EXPECT_EQ(PowerActionCalled(), c.goes_on);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KeyDecisionTest,
    ::testing::Values(
        // Strap released: "SPDO" = 0 first, always on to CMOS.
        DecisionCase{"ReleasedAboveLowRangeSipbRead", kStrapReleased, 0x9C48, 0x01, 0x01, false,
                     {kSpdo, kSipb, kAupo}, std::nullopt, true},
        DecisionCase{"ReleasedBelowHighRangeSipbMissingTopSwapSet", kStrapReleased, 0x9CC0,
                     std::nullopt, 0x01, false, {kSpdo, kSipb, kAupo}, std::nullopt, true},
        DecisionCase{"ReleasedLpSipbZero", kStrapReleased, 0x9C40, 0x00, 0x00, false,
                     {kSpdo, kSipb, kSip, kAupo}, std::nullopt, true},
        DecisionCase{"ReleasedLpSipbNotZero", kStrapReleased, 0x9CCB, 0x5A, 0x00, false,
                     {kSpdo, kSipb, kSip, kAupo}, std::nullopt, true},
        DecisionCase{"ReleasedLpSipbMissingTopSwapClear", kStrapReleased, 0x9C47, std::nullopt,
                     0xA4, false, {kSpdo, kSipb, kAupo}, std::nullopt, true},
        DecisionCase{"ReleasedLpSipbMissingTopSwapCleared", kStrapReleased, 0x9CC1, std::nullopt,
                     0xA5, false, {kSpdo, kSipb, kSip, kAupo}, 0xA4, true},
        DecisionCase{"ReleasedLpSipbMissingTopSwapStuck", kStrapReleased, 0x9C43, std::nullopt,
                     0xA5, true, {kSpdo, kSipb, kSip, kAupo}, 0xA4, true},
        // Strap asserted: on only where "SIPB" is 0 or Top Swap will not clear, with
        // "SIP " before "SPDO".
        DecisionCase{"AssertedBelowLowRangeSipbZero", kStrapAsserted, 0x9C3F, 0x00, 0x00, false,
                     {kSipb}, std::nullopt, false},
        DecisionCase{"AssertedAboveHighRangeSipbMissingTopSwapSet", kStrapAsserted, 0x9CCC,
                     std::nullopt, 0x01, false, {kSipb}, std::nullopt, false},
        DecisionCase{"AssertedLpSipbNotZero", kStrapAsserted, 0x9C43, 0x01, 0x00, false, {kSipb},
                     std::nullopt, false},
        DecisionCase{"AssertedLpSipbZero", kStrapAsserted, 0x9C43, 0x00, 0x00, false,
                     {kSipb, kSip, kSpdo, kAupo}, std::nullopt, true},
        DecisionCase{"AssertedLpSipbMissingTopSwapClear", kStrapAsserted, 0x9C43, std::nullopt,
                     0xA4, false, {kSipb}, std::nullopt, false},
        DecisionCase{"AssertedLpSipbMissingTopSwapCleared", kStrapAsserted, 0x9C43, std::nullopt,
                     0xA5, false, {kSipb}, 0xA4, false},
        DecisionCase{"AssertedLpSipbMissingTopSwapStuck", kStrapAsserted, 0x9C43, std::nullopt,
                     0xA5, true, {kSipb, kSip, kSpdo, kAupo}, 0xA4, true}),
    test::CaseName());

// ---- Failures on the way through CMOS, "AUPO" and the power action -----------------

struct FailureCase {
  const char *name;
  std::vector<sim::FaultRule> fail;
  uint8_t primary_request;
  EFI_BOOT_MODE boot_mode;
  bool cmos_absent;
  uint8_t count_after;
  uint8_t request_after;
  bool copy_saved;
  bool aupo_set;
  bool power_action;
};
void PrintTo(const FailureCase &row, std::ostream *out) { *out << row.name; }

class FinalizeFailureTest : public FinalizeTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FinalizeFailureTest, FinalizeRecoveryBoot_StopsOrGoesOnAfterAFailureAsItsStepSays) {
  const FailureCase &c = GetParam();
  state().cmos[kPrimaryRequest] = c.primary_request;
  plan.fail = c.fail;
  plan.boot_mode = c.boot_mode;
  if (c.cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};

  ASSERT_EQ(Finalize().how, How::kCompleted);

  EXPECT_EQ(Cmos(kAttemptCount), c.count_after);
  EXPECT_EQ(Cmos(kBootRequest), c.request_after);
  ExpectKeyCopy(c.copy_saved);
  EXPECT_EQ(AupoSet(), c.aupo_set);
  EXPECT_EQ(PowerActionCalled(), c.power_action);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FinalizeFailureTest,
    ::testing::Values(
        FailureCase{"NoFailure", {}, 0x00, BOOT_WITH_FULL_CONFIGURATION, false, 1, 0x02, true,
                    true, true},
        FailureCase{"PrimaryRequestCopied", {}, 0x72, BOOT_WITH_FULL_CONFIGURATION, false, 1,
                    0x72, true, true, true},
        FailureCase{"CountUnreadable", {{.call = sim::EventKind::kCmosRead, .offset = kAttemptCount}}, 0x00,
                    BOOT_WITH_FULL_CONFIGURATION, false, 2, 0x02, false, false, false},
        FailureCase{"CountWriteIgnored", {{.call = sim::EventKind::kCmosWrite, .offset = kAttemptCount}}, 0x00,
                    BOOT_WITH_FULL_CONFIGURATION, false, 2, 0x02, true, true, true},
        FailureCase{"BootRequestWriteFails", {{.call = sim::EventKind::kCmosWrite, .offset = kBootRequest}},
                    0x02, BOOT_WITH_FULL_CONFIGURATION, false, 1, 0x02, false, false, false},
        FailureCase{"HbkpUnreadable", {{.call = sim::EventKind::kKeyRead, .key = "HBKP"}}, 0x00,
                    BOOT_WITH_FULL_CONFIGURATION, false, 1, 0x02, false, true, true},
        FailureCase{"CopyWriteFails", {{.call = sim::EventKind::kCmosWrite, .offset = kKeyCopy}}, 0x00,
                    BOOT_WITH_FULL_CONFIGURATION, false, 1, 0x02, false, true, true},
        FailureCase{"AupoWriteFails", {{.call = sim::EventKind::kKeyWrite, .key = "AUPO"}}, 0x00,
                    BOOT_WITH_FULL_CONFIGURATION, false, 1, 0x02, true, false, false},
        // Without CMOS access only the boot mode lets the boot through, and CMOS stays.
        FailureCase{"CmosAccessMissingOnFlashUpdate", {}, 0x00, BOOT_ON_FLASH_UPDATE, true, 2,
                    0x02, false, true, true}),
    test::CaseName());

// ---- Which boots are closed ---------------------------------------------------------

struct GateCase {
  const char *name;
  uint8_t request;
  EFI_BOOT_MODE boot_mode;
  bool cmos_absent;
  bool finalised;
};
void PrintTo(const GateCase &row, std::ostream *out) { *out << row.name; }

class FinalizeGateTest : public FinalizeTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(FinalizeGateTest, FinalizeRecoveryBoot_ClosesRequests1_2_0x72AndFlashUpdateBootsOnly) {
  const GateCase &c = GetParam();
  state().cmos[kBootRequest] = c.request;
  plan.boot_mode = c.boot_mode;
  if (c.cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};

  ASSERT_EQ(Finalize().how, How::kCompleted);

  if (c.finalised) {
    ASSERT_EQ(Events("power_action").size(), 1u);
    EXPECT_EQ(Events("power_action")[0]["value"], 2);
    return;
  }
  // Nothing beyond the request read: no PPI located for finalisation, no key, no write.
  const std::vector<std::string> calls = Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "LocatePpi gPowerActionPpiGuid"), 0);
  EXPECT_TRUE(CallsStartingWith("key.").empty());
  EXPECT_TRUE(CallsStartingWith("cmos.write").empty());
  EXPECT_FALSE(PowerActionCalled());
}

INSTANTIATE_TEST_SUITE_P(
    Gate, FinalizeGateTest,
    ::testing::Values(GateCase{"Request1", 0x01, BOOT_WITH_FULL_CONFIGURATION, false, true},
                      GateCase{"Request72", 0x72, BOOT_WITH_FULL_CONFIGURATION, false, true},
                      GateCase{"Request3", 0x03, BOOT_WITH_FULL_CONFIGURATION, false, false},
                      GateCase{"Request3FlashUpdate", 0x03, BOOT_ON_FLASH_UPDATE, false, true},
                      GateCase{"Request6FRecovery", 0x6F, BOOT_IN_RECOVERY_MODE, false, false},
                      GateCase{"NoRequestFlashUpdate", 0x00, BOOT_ON_FLASH_UPDATE, false, true},
                      GateCase{"Request2CmosAccessMissing", 0x02, BOOT_WITH_FULL_CONFIGURATION,
                               true, false}),
    test::CaseName());

// ---- The "HBKP" buffer on the stack -------------------------------------------------

constexpr size_t kStackScanBytes = 8192;
constexpr size_t kScanWindow = 8;  // any 8 bytes of the key in a row count as a leak

// Reading dead stack is the point of the scan: AddressSanitizer, which poisons it, is
// told to leave the scan and the frame it is inlined into alone.
#define READS_DEAD_STACK __attribute__((no_sanitize("address")))

// Scans the dead stack below the caller's frame for any kScanWindow bytes of "HBKP" in a
// row. Inlined with no calls, so that the scan itself overwrites nothing down there.
__attribute__((always_inline)) READS_DEAD_STACK inline bool StackBelowHoldsHbkp(const uint8_t *key) {
  volatile uint8_t here = 0;
  const volatile uint8_t *top = &here;
  const volatile uint8_t *bottom = top - kStackScanBytes;
  for (const volatile uint8_t *p = bottom; p + kScanWindow <= top; ++p) {
    for (size_t start = 0; start + kScanWindow <= 32; ++start) {
      size_t i = 0;
      while (i < kScanWindow && p[i] == key[start + i]) ++i;
      if (i == kScanWindow) return true;
    }
  }
  return false;
}

// Leaves the key in a dead frame, to show the scan finds what a buffer left behind.
__attribute__((noinline)) void LeaveHbkpOnStack(const uint8_t *key) {
  volatile uint8_t buffer[32];
  for (size_t i = 0; i < sizeof buffer; ++i) buffer[i] = key[i];
}

TEST_F(FinalizeTest, FinalizeRecoveryBoot_CopiesHbkpToCmosAndLeavesNoCopyOnTheStack) {
  static const sim::Bytes key = HbkpValue();
  bool left_after_finalize = true;
  bool found_when_left = false;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) READS_DEAD_STACK {
    FinalizeRecoveryBoot(services);
    left_after_finalize = StackBelowHoldsHbkp(key.data());
    LeaveHbkpOnStack(key.data());
    found_when_left = StackBelowHoldsHbkp(key.data());
  });
  ExpectKeyCopy(true);
  EXPECT_FALSE(left_after_finalize);
  EXPECT_TRUE(found_when_left) << "the scan does not reach dead frames";
}

// ---- The power action ---------------------------------------------------------------

struct PowerActionCase {
  const char *name;
  sim::PowerActionBehaviour behaviour;
  const char *how;
  std::ptrdiff_t indicator_writes;
};
void PrintTo(const PowerActionCase &row, std::ostream *out) { *out << row.name; }

class PowerActionTest : public FinalizeTest,
                        public ::testing::WithParamInterface<PowerActionCase> {};

// Request 1 shows pattern 0 after finalisation, unless the power action does not return.
TEST_P(PowerActionTest, OnFinalize_ShowsTheIndicationOnlyWhenThePowerActionReturns) {
  const PowerActionCase &c = GetParam();
  state().cmos[kBootRequest] = 0x01;
  plan.power_action = c.behaviour;

  Boot();

  ASSERT_EQ(Events("boot_end").size(), 1u);
  EXPECT_EQ(Events("boot_end")[0]["how"], c.how);
  const std::vector<std::string> calls = Calls();
  const auto power = std::find(calls.begin(), calls.end(), "power_action 0x2");
  ASSERT_NE(power, calls.end());
  // Every indicator write follows the power action's return.
  auto indicator = [](const std::string &call) { return call.rfind("key.write LSSB", 0) == 0; };
  EXPECT_EQ(std::count_if(power, calls.end(), indicator), c.indicator_writes);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), indicator), c.indicator_writes);
}

INSTANTIATE_TEST_SUITE_P(
    Behaviours, PowerActionTest,
    ::testing::Values(
        PowerActionCase{"Returns", sim::PowerActionBehaviour::kReturns, "completed", 19},
        PowerActionCase{"Resets", sim::PowerActionBehaviour::kResets, "reset", 0}),
    test::CaseName());

// ---- The recovery road of request 2 on one boot -------------------------------------

TEST_F(FinalizeTest, RecoveryRoad_CountsAtMemoryDiscoveryAndClosesTheBootAtFinalisation) {
  state().cmos[kAttemptCount] = 0;

  ASSERT_EQ(Boot().how, How::kCompleted);

  const std::vector<std::string> calls = Calls();
  const auto finalize = std::find(calls.begin(), calls.end(), "notify gFinalizeTriggerPpiGuid");
  ASSERT_NE(finalize, calls.end());
  const std::vector<std::string> discovery(calls.begin(), finalize);
  const std::vector<std::string> finalisation(finalize, calls.end());
  auto has = [](const std::vector<std::string> &list, const std::string &call) {
    return std::find(list.begin(), list.end(), call) != list.end();
  };
  EXPECT_TRUE(has(discovery, "cmos.write 0xaf 01"));
  EXPECT_TRUE(has(discovery, "InstallPpi EFI_PEI_BOOT_IN_RECOVERY_MODE_PPI"));
  EXPECT_TRUE(has(discovery, "SetBootMode 0x20"));
  // Early hand-off's values, then finalisation's.
  EXPECT_EQ(KeyTrail(),
            (std::vector<std::string>{"SPDO 01", "SIP  10", kSpdo, kSipb, kSip, kAupo}));
  EXPECT_TRUE(has(finalisation, "cmos.write 0xaf 00"));
  EXPECT_TRUE(has(finalisation, "power_action 0x2"));
  EXPECT_EQ(Cmos(kAttemptCount), 0);
  ExpectKeyCopy(true);
  EXPECT_TRUE(CallsStartingWith("key.write LSSB").empty());
  const Json handler_return = Events("notify_return").back();
  EXPECT_EQ(handler_return["ppi"], "gFinalizeTriggerPpiGuid");
  EXPECT_EQ(handler_return["status"], EFI_SUCCESS);
}

}  // namespace
