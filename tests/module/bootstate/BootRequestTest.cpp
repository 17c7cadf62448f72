// The boot request in CMOS and the attempt counter that drops it on the third count.
#include <gtest/gtest.h>

#include <optional>

#include "module/bootstate/BootRequest.h"
#include "module/bootstate/CmosMap.h"
#include "tests/module/bootstate/BootStateTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using bootstate_test::CallsStartingWith;
using bootstate_test::CaseName;
using bootstate_test::Failing;
using test::SimTest;
using BootRequestTest = SimTest;

// Exercises the three functions that read and age a boot request: CountBootAttempt, GetBootRequest
// and ReadPrimaryBootRequest. Each has its own case table, whose rows preset CMOS bytes and fault
// rules, run the function once through RunAsModule, and compare its answer with the CMOS traffic
// and the bytes left behind. Checking the trace and the bytes separately matters because a failed
// write is still recorded as a call but changes nothing. A further test covers counting after RTC
// power was lost, where CMOS must not be touched.
constexpr auto kCompleted = sim::BootOutcome::How::kCompleted;

// --- CountBootAttempt ---

struct CountCase {
  const char *name;
  // The stored count decides the answer: 0 and 1 are raised and allowed, while 2 becomes 3, which
  // is the limit, and is refused. 0xFE becomes 0xFF and is refused as well.
  uint8_t stored;  // CMOS_ATTEMPT_COUNT before the call
  std::vector<sim::FaultRule> fail;
  std::vector<std::string> writes;  // every CMOS write, in order
  uint8_t count_after;
  uint8_t request_after;  // CMOS_BOOT_REQUEST, 0x02 before the call
  // EFI_NOT_READY is the ordinary refusal at the limit; the other errors show which CMOS access
  // failed.
  EFI_STATUS status;
};

class CountBootAttemptTest : public SimTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountBootAttemptTest, CountBootAttempt_WritesAndAnswersByTheStoredCount) {
  const CountCase &c = GetParam();
  state().cmos[CMOS_ATTEMPT_COUNT] = c.stored;
  state().cmos[CMOS_BOOT_REQUEST] = BOOT_REQUEST_RECOVERY;
  plan.fail = c.fail;

  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) { status = CountBootAttempt(services); }).how,
            kCompleted);

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(CallsStartingWith(Calls(), {"cmos.write"}), c.writes);
  EXPECT_EQ(Cmos(CMOS_ATTEMPT_COUNT), c.count_after);
  EXPECT_EQ(Cmos(CMOS_BOOT_REQUEST), c.request_after);
}

// From a stored 2 the raised count is written first, then the count is reset, then the request is
// cleared. The raised value reaches CMOS before the limit is acted on, so it stays there if the
// reset fails.
const std::vector<std::string> kLimitWrites = {"cmos.write 0xaf 03", "cmos.write 0xaf 00",
                                               "cmos.write 0xac 00"};
const std::vector<std::string> kAboveLimitWrites = {"cmos.write 0xaf ff", "cmos.write 0xaf 00",
                                                    "cmos.write 0xac 00"};
const std::vector<std::string> kFirstWrite = {"cmos.write 0xaf 01"};
// This serves both the successful second count and the failed write, since the attempt to write 02
// is traced either way; only count_after, 2 or 1, tells them apart.
const std::vector<std::string> kSecondWrite = {"cmos.write 0xaf 02"};
// 0xFF plus 1 wraps to 0 in a byte, which is below the limit, so this is the single write of an
// allowed attempt and not a reset.
const std::vector<std::string> kWrapWrite = {"cmos.write 0xaf 00"};
const auto kReadFails = Failing(sim::EventKind::kCmosRead, CMOS_ATTEMPT_COUNT);
const auto kWriteFails = Failing(sim::EventKind::kCmosWrite, CMOS_ATTEMPT_COUNT);
// The rule hits the second write to the count. The first one stores 3, the reset to 0 fails, and
// the count stays at 3 although the request is still cleared.
const auto kResetFails = Failing(sim::EventKind::kCmosWrite, CMOS_ATTEMPT_COUNT, EFI_DEVICE_ERROR, 2);
// This status differs from both the default device error and EFI_NOT_READY, so the row proves that
// the answer is the clear's own status.
const auto kClearFails = Failing(sim::EventKind::kCmosWrite, CMOS_BOOT_REQUEST, EFI_OUT_OF_RESOURCES);

// At the limit a failed reset of the count is not reported; a failed clear of the request
// is, by its own status.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CountBootAttemptTest,
    ::testing::Values(
        CountCase{"First",                0,    {},          kFirstWrite,       1, 0x02, EFI_SUCCESS},
        CountCase{"Second",               1,    {},          kSecondWrite,      2, 0x02, EFI_SUCCESS},
        CountCase{"ThirdDropsRequest",    2,    {},          kLimitWrites,      0, 0x00, EFI_NOT_READY},
        CountCase{"AboveLimit",           0xFE, {},          kAboveLimitWrites, 0, 0x00, EFI_NOT_READY},
        CountCase{"FFWrapsAndAllows",     0xFF, {},          kWrapWrite,        0, 0x02, EFI_SUCCESS},
        CountCase{"ReadFails",            1,    kReadFails,  {},                1, 0x02, EFI_DEVICE_ERROR},
        CountCase{"WriteFails",           1,    kWriteFails, kSecondWrite,      1, 0x02, EFI_DEVICE_ERROR},
        CountCase{"ResetFailsUnreported", 2,    kResetFails, kLimitWrites,      3, 0x00, EFI_NOT_READY},
        CountCase{"ClearFailsReported",   2,    kClearFails, kLimitWrites,      0, 0x02, EFI_OUT_OF_RESOURCES}),
    CaseName());
// clang-format on

TEST_F(BootRequestTest, CountBootAttempt_RefusesWithoutTouchingCmosWhenRtcPowerWasLost) {
  // Both passes expect the same refusal, showing that lost RTC power is decided before CMOS access
  // is looked for. The fixture is shared between passes, so the state and the absent list are set
  // again each time.
  for (bool cmos_absent : {false, true}) {
    SCOPED_TRACE(cmos_absent ? "no CMOS_ACCESS_PPI" : "CMOS_ACCESS_PPI installed");
    state().rtc_power_lost = true;
    // With RTC power intact a stored 1 would be raised to 2 and allowed, so a refusal here can
    // only come from the power loss.
    state().cmos[CMOS_ATTEMPT_COUNT] = 1;
    plan.absent.clear();
    if (cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};

    EFI_STATUS status = EFI_SUCCESS;
    ASSERT_EQ(
        RunAsModule([&](CONST EFI_PEI_SERVICES **services) { status = CountBootAttempt(services); }).how,
        kCompleted);

    EXPECT_EQ(status, EFI_UNSUPPORTED);
    // LocatePpi is in the filter so that even a search for the CMOS PPI, without any access
    // through it, would fail the test.
    EXPECT_EQ(CallsStartingWith(Calls(), {"LocatePpi", "cmos."}), std::vector<std::string>{});
    EXPECT_EQ(Cmos(CMOS_ATTEMPT_COUNT), 1);
  }
}

// --- GetBootRequest ---

enum class Machine { kPowered, kRtcLost, kRtcLostNoCmos };

struct RequestCase {
  const char *name;
  uint8_t primary;       // CMOS_PRIMARY_REQUEST
  uint8_t boot_request;  // CMOS_BOOT_REQUEST
  // Both kRtcLost values report lost power; they differ in whether CMOS can still be reached to
  // clear the stored request.
  Machine machine;
  std::vector<sim::FaultRule> fail;
  uint8_t expected;
  std::vector<std::string> cmos_calls;  // every CMOS access, in order
  uint8_t boot_request_after;
};

class GetBootRequestTest : public SimTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(GetBootRequestTest, GetBootRequest_ReadsPrimaryFirstAndDropsRequestsWithoutRtcPower) {
  const RequestCase &c = GetParam();
  state().cmos[CMOS_PRIMARY_REQUEST] = c.primary;
  state().cmos[CMOS_BOOT_REQUEST] = c.boot_request;
  state().rtc_power_lost = c.machine != Machine::kPowered;
  if (c.machine == Machine::kRtcLostNoCmos) plan.absent = {sim::PlatformPpi::kCmosAccess};
  plan.fail = c.fail;

  // No row expects 0xEE, so a match has to come from the call.
  uint8_t request = 0xEE;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) { request = GetBootRequest(services); }).how,
            kCompleted);

  EXPECT_EQ(request, c.expected);
  EXPECT_EQ(CallsStartingWith(Calls(), {"cmos."}), c.cmos_calls);
  EXPECT_EQ(Cmos(CMOS_BOOT_REQUEST), c.boot_request_after);
  EXPECT_EQ(Cmos(CMOS_PRIMARY_REQUEST), c.primary);  // never cleared by the module
}

const auto kPrimaryFails = Failing(sim::EventKind::kCmosRead, CMOS_PRIMARY_REQUEST);
// A nonzero primary request ends the search: 0xac holds 0x02 in this row but is never read.
const std::vector<std::string> kReads72 = {"cmos.read 0x3d 72"};
// 0x52 is returned like any other nonzero byte, since this function does not check whether a
// request is a known one.
const std::vector<std::string> kReads52 = {"cmos.read 0x3d 52"};
const std::vector<std::string> kReadsBoth = {"cmos.read 0x3d 00", "cmos.read 0xac 03"};
// The failed read appears without a value. Its byte holds 0x72, yet the function falls back to the
// boot request and returns 0x02.
const std::vector<std::string> kFallsBack = {"cmos.read 0x3d", "cmos.read 0xac 02"};
// After power loss neither request is read: the boot request is cleared and 0 returned. Without
// CMOS access the answer is still 0, but nothing is written and the old 0x02 remains.
const std::vector<std::string> kClears = {"cmos.write 0xac 00"};
using enum Machine;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Requests, GetBootRequestTest,
    ::testing::Values(
        RequestCase{"PrimaryFirst",       0x72, 0x02, kPowered,       {},            0x72, kReads72,   0x02},
        RequestCase{"AnyNonzero",         0x52, 0x02, kPowered,       {},            0x52, kReads52,   0x02},
        RequestCase{"NoPrimary",          0x00, 0x03, kPowered,       {},            0x03, kReadsBoth, 0x03},
        RequestCase{"PrimaryReadFails",   0x72, 0x02, kPowered,       kPrimaryFails, 0x02, kFallsBack, 0x02},
        RequestCase{"RtcPowerLost",       0x01, 0x02, kRtcLost,       {},            0x00, kClears,    0x00},
        RequestCase{"RtcPowerLostNoCmos", 0x01, 0x02, kRtcLostNoCmos, {},            0x00, {},         0x02}),
    CaseName());
// clang-format on

// --- ReadPrimaryBootRequest ---

struct PrimaryCase {
  const char *name;
  bool cmos_absent;
  std::vector<sim::FaultRule> fail;
  EFI_STATUS status;
  std::optional<uint8_t> byte;  // nullopt: not looked at
};

class ReadPrimaryBootRequestTest : public SimTest, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(ReadPrimaryBootRequestTest, ReadPrimaryBootRequest_ReportsOnlyErrors) {
  const PrimaryCase &c = GetParam();
  state().cmos[CMOS_PRIMARY_REQUEST] = 0x72;
  if (c.cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};
  plan.fail = c.fail;

  // The filler differs from the stored 0x72, which lets the row without CMOS access prove that the
  // output byte was not written.
  uint8_t byte = 0xEE;
  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
              status = ReadPrimaryBootRequest(services, &byte);
            }).how,
            kCompleted);

  EXPECT_EQ(status, c.status);
  if (c.byte) EXPECT_EQ(byte, *c.byte);
}

// An EFI warning does not have the error bit set, so the function treats the read as good: it
// delivers 0x72 and turns the warning into EFI_SUCCESS.
const auto kPrimaryReadWarns = Failing(sim::EventKind::kCmosRead, CMOS_PRIMARY_REQUEST, EFI_WARN_STALE_DATA);

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReadPrimaryBootRequestTest,
    ::testing::Values(
        PrimaryCase{"WarningBecomesSuccess",    false, kPrimaryReadWarns, EFI_SUCCESS,      0x72},
        PrimaryCase{"ReadErrorIsReturned",      false, kPrimaryFails,     EFI_DEVICE_ERROR, std::nullopt},
        PrimaryCase{"NoCmosLeavesTheByteAlone", true,  {},                EFI_NOT_FOUND,    0xEE}),
    CaseName());
// clang-format on

}  // namespace
