// The early hand-off handler, through boots that dispatch the module and then install
// the early hand-off trigger.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Json;
using test::SimTest;
using Kind = sim::SequenceItem::Kind;

// Written out here rather than taken from the module, so that a wrong GUID shows.
constexpr EFI_GUID kPlatformVariableGuid = {
    0x4D1EDE05, 0x38C7, 0x4A6A, {0x9C, 0xC6, 0x4B, 0xCC, 0xA8, 0xB3, 0x8C, 0x14}};

// Compared with the "ppi" field of notify events to find where the handler starts and ends.
constexpr const char *kTrigger = "gEarlyHandoffTriggerPpiGuid";
// Full text of the handler's registration call. It serves both as a prefix for filtering and for
// exact comparison, so it must match the rendered call completely.
constexpr const char *kRegistration = "NotifyPpi EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI";

// Runs the boot and then cuts the handler's part out of the recorded events. The tests set up
// state() and plan before Boot() and examine the events afterwards, so calls made by the module's
// entry do not disturb the handler's counts.
class EarlyHandoffTest : public SimTest {
 protected:
  // The dispatch comes first because the handler has to be registered before its trigger is
  // installed. Tests that change other plan fields keep this sequence.
  void SetUp() override { plan.sequence = {{Kind::kDispatch}, {Kind::kEarlyHandoff}}; }

  // The handler's events, between its notify and notify_return.
  std::vector<Json> HandlerEvents() const {
    std::vector<Json> inside;
    bool in_handler = false;
    // The trigger's notify switches collecting on and its notify_return switches it off, and
    // neither is collected itself. Notify events for another PPI do not touch the switch, so if
    // they occur inside the handler they are kept as ordinary events.
    for (const Json &event : Events()) {
      const bool bracket = event["ev"] == "notify" || event["ev"] == "notify_return";
      if (bracket && event["ppi"] == kTrigger) {
        in_handler = event["ev"] == "notify";
      } else if (in_handler) {
        inside.push_back(event);
      }
    }
    return inside;
  }

  std::vector<std::string> HandlerCalls() const {
    std::vector<std::string> calls;
    for (const Json &event : HandlerEvents()) calls.push_back(test::CallOf(event));
    return calls;
  }

  // The handler's calls that start with `prefix`.
  std::vector<std::string> HandlerCalls(const std::string &prefix) const {
    return test::CallsStartingWith(HandlerCalls(), {prefix});
  }

  // Returns the status from the first notify_return of the trigger. If there is none, the test is
  // marked as failed and EFI_SUCCESS is just a filler value, so a caller expecting success still
  // fails.
  EFI_STATUS HandlerStatus() const {
    for (const Json &event : Events("notify_return")) {
      if (event["ppi"] == kTrigger) return event["status"];
    }
    ADD_FAILURE() << "the early hand-off handler did not run";
    return EFI_SUCCESS;
  }

  // The var.set event for `name` inside the handler, or null.
  Json VariableWrite(const std::string &name) const {
    // The first matching write wins. A null result lets callers tell "not written" from "written
    // with the wrong content".
    for (const Json &event : HandlerEvents()) {
      if (event["ev"] == "var.set" && event["name"] == name) return event;
    }
    return Json();
  }
};

// Baseline with no keys set and zeroed flags, so neither the scrub nor a fault pattern shows up.
// The whole list is compared, which means an added, missing or reordered call fails here and this
// list has to change along with the handler.
TEST_F(EarlyHandoffTest, EarlyHandoff_FullConfigurationRunsEveryStepInOrder) {
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);
  EXPECT_EQ(HandlerCalls(),
            (std::vector<std::string>{
                "GetBootMode 0x0", "LocatePpi gControllerKeyPpiGuid", "key.write SPDO 01",
                "LocatePpi gControllerKeyPpiGuid", "key.write SIP  10", "LocatePpi gCmosAccessPpiGuid",
                "LocatePpi gVariableAccessPpiGuid", "var.set HardwareBootMode", "cmos.read 0x30 00",
                "GetBootMode 0x0", "mmio.read 0xe00f80a2 0x0", "LocatePpi gControllerKeyPpiGuid",
                "key.read BBAD", kRegistration, "mmio.read 0xe00f8048 0x1c01", "io.write 0x1c60 0x9800"}));

  const Json boot_mode = VariableWrite("HardwareBootMode");
  EXPECT_EQ(boot_mode["guid"], "gPlatformVariableGuid");
  // UEFI attribute bits: 6 is 0x2 (boot service access) plus 0x4 (runtime access), without 0x1
  // (non-volatile).
  EXPECT_EQ(boot_mode["attributes"], 6);
  // The mode is stored as four bytes, low byte first.
  EXPECT_EQ(boot_mode["data"], "00000000");
  const sim::Variable *stored =
      sim::FindVariable(state().variables, u"HardwareBootMode", kPlatformVariableGuid);
  // Has to be an ASSERT, since the next line dereferences the pointer.
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->data, (sim::Bytes{0, 0, 0, 0}));
  // The last event is the GPIO write, as the list above requires; its width is not part of the
  // call text and is checked separately.
  EXPECT_EQ(HandlerEvents().back()["width"], 32);
}

struct BootModeCase {
  EFI_BOOT_MODE mode;
  const char *boot_code;  // nullptr: none recorded
  const char *published;  // "HardwareBootMode" data
  // On this path the handler neither reads BBAD nor registers the memory-discovered notification.
  bool s3_path;
};

class HandoffBootModeTest : public EarlyHandoffTest, public ::testing::WithParamInterface<BootModeCase> {};

TEST_P(HandoffBootModeTest, EarlyHandoff_RecordsTheResumeCodeAndPublishesTheModeGpioLast) {
  const BootModeCase &c = GetParam();
  plan.boot_mode = c.mode;
  // A zero BBAD can be read but shows no pattern, so the handler's read of it can be counted
  // without adding indicator writes or delays.
  SetKey("BBAD", {0x00});
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

  const std::vector<std::string> codes = HandlerCalls("cmos.write 0xb0");
  // Comparing whole lists covers both directions: a mode without a code must write nothing to
  // 0xb0, and a mode with one must write it exactly once.
  EXPECT_EQ(codes, c.boot_code ? std::vector<std::string>{std::string("cmos.write 0xb0 ") + c.boot_code}
                               : std::vector<std::string>{});
  EXPECT_EQ(VariableWrite("HardwareBootMode")["data"], c.published);
  EXPECT_EQ(HandlerCalls("key.read BBAD").size(), c.s3_path ? 0u : 1u);
  EXPECT_EQ(HandlerCalls(kRegistration).size(), c.s3_path ? 0u : 1u);
  // The GPIO write comes last on the S3 path as well, although that path skips the steps before
  // it.
  EXPECT_EQ(HandlerCalls().back(), "io.write 0x1c60 0x9800");
}

// Mode 0x81 is treated like S4 for the resume code, yet it is published unchanged as "81000000".
// Test names use the decimal value, so that case is Mode129.
INSTANTIATE_TEST_SUITE_P(Modes, HandoffBootModeTest,
                         ::testing::Values(BootModeCase{BOOT_WITH_FULL_CONFIGURATION, nullptr, "00000000",
                                                        false},
                                           BootModeCase{BOOT_ON_S4_RESUME, "04000001", "05000000", false},
                                           BootModeCase{0x81, "04000001", "81000000", false},
                                           BootModeCase{BOOT_ON_S3_RESUME, "03000001", "11000000", true},
                                           BootModeCase{BOOT_ON_FLASH_UPDATE, nullptr, "12000000", false},
                                           BootModeCase{BOOT_IN_RECOVERY_MODE, nullptr, "20000000", false}),
                         [](const auto &info) { return "Mode" + std::to_string(info.param.mode); });

struct StatusCase {
  const char *label;
  EFI_BOOT_MODE mode;
  std::vector<sim::FaultRule> fail;
  EFI_STATUS status;
};

class HandoffStatusTest : public EarlyHandoffTest, public ::testing::WithParamInterface<StatusCase> {};

// Outside S3 the result is the registration's status, so a failed read of the UI flags is dropped:
// FullUiFlagsUnreadable still expects success. S3 has no registration, and the status of the flags
// read is what comes back.
TEST_P(HandoffStatusTest, EarlyHandoff_ReturnsTheRegistrationStatusOrOnS3TheUiFlagsRead) {
  const StatusCase &c = GetParam();
  plan.boot_mode = c.mode;
  plan.fail = c.fail;
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);
  EXPECT_EQ(HandlerStatus(), c.status);
  // The GPIO write must happen once even when the handler goes on to return an error.
  EXPECT_EQ(HandlerCalls("io.write").size(), 1u);
}

const sim::FaultRule kRegistrationFails = {
    .call = sim::EventKind::kNotifyPpi, .guid = gEfiPeiPermanentMemoryInstalledPpiGuid, .status = EFI_OUT_OF_RESOURCES};
// The failed read fills the module's byte with ones: a module that looked at it anyway
// would see the flag set.
const sim::FaultRule kUiFlagsUnreadable = {.call = sim::EventKind::kCmosRead, .offset = 0x30, .fill = 0xFF};
// A warning is not an error in UEFI terms. This rule checks that the status comes back as it is
// rather than being turned into success or a failure.
const sim::FaultRule kUiFlagsWarns = {.call = sim::EventKind::kCmosRead, .offset = 0x30, .status = EFI_WARN_STALE_DATA};

INSTANTIATE_TEST_SUITE_P(
    Paths, HandoffStatusTest,
    ::testing::Values(
        StatusCase{"Full", BOOT_WITH_FULL_CONFIGURATION, {}, EFI_SUCCESS},
        StatusCase{"FullRegistrationFails",
                   BOOT_WITH_FULL_CONFIGURATION,
                   {kRegistrationFails},
                   EFI_OUT_OF_RESOURCES},
        StatusCase{"FullUiFlagsUnreadable", BOOT_WITH_FULL_CONFIGURATION, {kUiFlagsUnreadable}, EFI_SUCCESS},
        StatusCase{"S3", BOOT_ON_S3_RESUME, {}, EFI_SUCCESS},
        StatusCase{"S3UiFlagsUnreadable", BOOT_ON_S3_RESUME, {kUiFlagsUnreadable}, EFI_DEVICE_ERROR},
        StatusCase{"S3UiFlagsWarns", BOOT_ON_S3_RESUME, {kUiFlagsWarns}, EFI_WARN_STALE_DATA}),
    [](const auto &info) { return std::string(info.param.label); });

struct MissingPpiCase {
  const char *label;
  sim::PlatformPpi absent;
  std::vector<std::string> key_writes;
  std::vector<std::string> variable_writes;
  bool reaches_cmos;  // reads CMOS_UI_FLAGS, scrubs, registers, writes the GPIO
  EFI_STATUS status;
};

class HandoffMissingPpiTest : public EarlyHandoffTest,
                              public ::testing::WithParamInterface<MissingPpiCase> {};

// The flag bit and the scrub bit are both set, so each optional step would run if its PPI were
// there. Without them, a step missing from the calls would prove nothing.
TEST_P(HandoffMissingPpiTest, EarlyHandoff_SkipsOnlyWhatNeedsTheMissingPpi) {
  const MissingPpiCase &c = GetParam();
  plan.absent = {c.absent};
  state().cmos[0x30] = 0x01;   // would write "BootUIPrefix"
  state().gen_pmcon_2 = 0x20;  // would scrub
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

  EXPECT_EQ(HandlerCalls("key.write"), c.key_writes);
  EXPECT_EQ(HandlerCalls("var.set"), c.variable_writes);
  // One flag covers four steps because they stand or fall together: without CMOS access the
  // handler stops at the failed lookup, before all of them.
  const size_t reached = c.reaches_cmos ? 1 : 0;
  EXPECT_EQ(HandlerCalls("cmos.read 0x30").size(), reached);
  EXPECT_EQ(HandlerCalls("cmos.read 0x80").size(), reached);
  EXPECT_EQ(HandlerCalls(kRegistration).size(), reached);
  EXPECT_EQ(HandlerCalls("io.write").size(), reached);
  EXPECT_EQ(HandlerStatus(), c.status);
  if (!c.reaches_cmos) EXPECT_EQ(HandlerCalls().back(), "LocatePpi gCmosAccessPpiGuid");
}

// A missing controller key costs just the key writes, and missing variable access just the
// variable writes; both still end in success. Missing CMOS access ends the handler early with
// EFI_NOT_FOUND, after the key writes are done.
INSTANTIATE_TEST_SUITE_P(Ppis, HandoffMissingPpiTest,
                         ::testing::Values(MissingPpiCase{"NoController",
                                                          sim::PlatformPpi::kControllerKey,
                                                          {},
                                                          {"var.set HardwareBootMode",
                                                           "var.set BootUIPrefix"},
                                                          true,
                                                          EFI_SUCCESS},
                                           MissingPpiCase{"NoCmos",
                                                          sim::PlatformPpi::kCmosAccess,
                                                          {"key.write SPDO 01", "key.write SIP  10"},
                                                          {},
                                                          false,
                                                          EFI_NOT_FOUND},
                                           MissingPpiCase{"NoVariables",
                                                          sim::PlatformPpi::kVariableAccess,
                                                          {"key.write SPDO 01", "key.write SIP  10"},
                                                          {},
                                                          true,
                                                          EFI_SUCCESS}),
                         [](const auto &info) { return std::string(info.param.label); });

struct UiFlagsCase {
  uint8_t flags;
  bool unreadable;
  bool writes_prefix;
};

class HandoffUiFlagsTest : public EarlyHandoffTest, public ::testing::WithParamInterface<UiFlagsCase> {};

// 0xFF and 0xFE differ in bit zero alone, which shows that the other bits have no influence. The
// unreadable case has the bit set in CMOS and in the fill byte, so just the read status can
// prevent the write.
TEST_P(HandoffUiFlagsTest, EarlyHandoff_WritesBootUiPrefixOnlyForBitZeroOfAGoodRead) {
  const UiFlagsCase &c = GetParam();
  state().cmos[0x30] = c.flags;
  if (c.unreadable) plan.fail = {kUiFlagsUnreadable};
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

  const Json prefix = VariableWrite("BootUIPrefix");
  ASSERT_EQ(!prefix.is_null(), c.writes_prefix);
  // Without a write there is no event whose fields could be checked.
  if (!c.writes_prefix) return;
  EXPECT_EQ(prefix["guid"], "gPlatformVariableGuid");
  // Boot service access alone, unlike HardwareBootMode, which also has the runtime bit.
  EXPECT_EQ(prefix["attributes"], 2);
  // Seven 16-bit characters including the terminating zero: 7 * 2 = 14 bytes.
  EXPECT_EQ(prefix["size"], 14);
  EXPECT_EQ(prefix["data"], "4d006f006400650072006e000000");
  EXPECT_NE(sim::FindVariable(state().variables, u"BootUIPrefix", kPlatformVariableGuid), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Flags, HandoffUiFlagsTest,
                         ::testing::Values(UiFlagsCase{0x01, false, true}, UiFlagsCase{0xFF, false, true},
                                           UiFlagsCase{0xFE, false, false}, UiFlagsCase{0x00, false, false},
                                           UiFlagsCase{0x01, true, false}));

struct ScrubCase {
  EFI_BOOT_MODE mode;
  uint8_t gen_pmcon_2;
  bool scrubs;
};

class HandoffScrubRequestTest : public EarlyHandoffTest, public ::testing::WithParamInterface<ScrubCase> {};

// The scrub is recognised by its CMOS read at 0x80 and its variable lookup. Counting both shows
// that S3 together with bit five still scrubs once, not twice.
TEST_P(HandoffScrubRequestTest, EarlyHandoff_ScrubsOnceOnS3OrForBitFiveAndBeforeTheFaultCheck) {
  const ScrubCase &c = GetParam();
  plan.boot_mode = c.mode;
  state().gen_pmcon_2 = c.gen_pmcon_2;
  // The search below looks for "key.read BBAD 00", value included, so the key has to exist and
  // hold zero.
  SetKey("BBAD", {0x00});
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

  const std::vector<std::string> calls = HandlerCalls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cmos.read 0x80 00"), c.scrubs ? 1 : 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "var.get ZuHibernateRTCVariables"), c.scrubs ? 1 : 0);
  const auto scrub = std::find(calls.begin(), calls.end(), "cmos.read 0x80 00");
  const auto fault_check = std::find(calls.begin(), calls.end(), "key.read BBAD 00");
  // S3 does not read BBAD, so there is no position to compare with and the order is checked for
  // the other modes.
  if (c.scrubs && fault_check != calls.end()) EXPECT_LT(scrub, fault_check);
}

// 0xDF is 0xFF with bit five (0x20) cleared, so it shows that the remaining bits do not request a
// scrub.
INSTANTIATE_TEST_SUITE_P(Requests, HandoffScrubRequestTest,
                         ::testing::Values(ScrubCase{BOOT_WITH_FULL_CONFIGURATION, 0x20, true},
                                           ScrubCase{BOOT_WITH_FULL_CONFIGURATION, 0xFF, true},
                                           ScrubCase{BOOT_WITH_FULL_CONFIGURATION, 0xDF, false},
                                           ScrubCase{BOOT_ON_S4_RESUME, 0x20, true},
                                           ScrubCase{BOOT_ON_S3_RESUME, 0x00, true},
                                           ScrubCase{BOOT_ON_S3_RESUME, 0x20, true}));

struct FaultKeyCase {
  const char *label;
  // nullopt leaves the key out of the machine, which differs from a key that exists but fails to
  // read.
  std::optional<sim::Bytes> bbad;
  bool unreadable;
  bool indicator;
  size_t lssb_writes;
  // Simulated time of the registration event in microseconds; 6300000 is 6.3 seconds spent on the
  // pattern beforehand.
  uint64_t registered_at_us;
};

class HandoffFaultKeyTest : public EarlyHandoffTest, public ::testing::WithParamInterface<FaultKeyCase> {};

TEST_P(HandoffFaultKeyTest, EarlyHandoff_ShowsPatternFourForANonzeroBbadBeforeRegistering) {
  const FaultKeyCase &c = GetParam();
  if (c.bbad) SetKey("BBAD", *c.bbad);
  if (c.indicator) SetKey("LSOF", {0x01});
  // The fault is limited to BBAD, so LSOF still answers and the missing pattern can be put down to
  // the failed read.
  if (c.unreadable) plan.fail = {{.call = sim::EventKind::kKeyRead, .key = "BBAD"}};
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

  const std::vector<Json> events = HandlerEvents();
  const auto registration = std::find_if(
      events.begin(), events.end(), [](const Json &event) { return test::CallOf(event) == kRegistration; });
  // The iterator is dereferenced below and also ends the first count, so the test cannot go on
  // without it.
  ASSERT_NE(registration, events.end());
  const auto is_lssb = [](const Json &event) { return event["ev"] == "key.write" && event["key"] == "LSSB"; };
  // The same number is expected up to the registration and over the whole handler, so no indicator
  // write may follow the registration.
  EXPECT_EQ(static_cast<size_t>(std::count_if(events.begin(), registration, is_lssb)), c.lssb_writes);
  EXPECT_EQ(static_cast<size_t>(std::count_if(events.begin(), events.end(), is_lssb)), c.lssb_writes);
  EXPECT_EQ((*registration)["t_us"], c.registered_at_us);
}

// 0x01 and 0x80 give the same result, so BBAD is tested for being nonzero and not for one
// particular bit. Without LSOF a set BBAD costs neither writes nor time.
INSTANTIATE_TEST_SUITE_P(
    Keys, HandoffFaultKeyTest,
    ::testing::Values(FaultKeyCase{"Set", sim::Bytes{0x01}, false, true, 11, 6300000},
                      FaultKeyCase{"HighBit", sim::Bytes{0x80}, false, true, 11, 6300000},
                      FaultKeyCase{"Zero", sim::Bytes{0x00}, false, true, 0, 0},
                      FaultKeyCase{"Missing", std::nullopt, false, true, 0, 0},
                      FaultKeyCase{"Unreadable", sim::Bytes{0x01}, true, true, 0, 0},
                      FaultKeyCase{"SetWithoutIndicator", sim::Bytes{0x01}, false, false, 0, 0}),
    [](const auto &info) { return std::string(info.param.label); });

struct GpioCase {
  uint16_t gpiobase;
  uint32_t port;
};

class HandoffGpioTest : public EarlyHandoffTest, public ::testing::WithParamInterface<GpioCase> {};

// The port is the base with its two low bits cleared, plus 0x60: 0x1C03 becomes 0x1C00 and then
// 0x1C60, and 0x0502 becomes 0x0560.
TEST_P(HandoffGpioTest, EarlyHandoff_WritesTheWholeRegisterIgnoringTheLowBitsOfGpiobase) {
  state().gpiobase = GetParam().gpiobase;
  ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);
  // Takes events from the whole boot and not just the handler, so a second port write elsewhere
  // would fail the size check too.
  const std::vector<Json> writes = Events("io.write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["port"], GetParam().port);
  EXPECT_EQ(writes[0]["width"], 32);
  EXPECT_EQ(writes[0]["value"], 0x9800);
}

INSTANTIATE_TEST_SUITE_P(Bases, HandoffGpioTest,
                         ::testing::Values(GpioCase{0x1C00, 0x1C60}, GpioCase{0x1C01, 0x1C60},
                                           GpioCase{0x1C02, 0x1C60}, GpioCase{0x1C03, 0x1C60},
                                           GpioCase{0x0502, 0x0560}));

// A whole boot: the fault pattern holds the boot before the memory-discovered handler is
// even registered.
TEST_F(EarlyHandoffTest, Boot_FaultKeyDelaysRegistrationByLeadInAndPatternOnlyWithIndicator) {
  for (const bool indicator : {true, false}) {
    SCOPED_TRACE(indicator ? "LSOF readable" : "LSOF unreadable");
    // Both passes run in one test, so the second needs a new machine; otherwise the LSOF key from
    // the first would still answer. The new plan also drops the sequence from SetUp, so this boot
    // follows the plan's default one.
    machine_ = sim::Machine();
    plan = sim::BootPlan();
    SetKey("BBAD", {0x01});
    if (indicator) SetKey("LSOF", {0x00});
    ASSERT_EQ(Boot().how, sim::BootOutcome::How::kCompleted);

    const std::vector<Json> registrations = Events("NotifyPpi");
    // Guards the access to registrations[1] below.
    ASSERT_EQ(registrations.size(), 2u);  // the entry's, then the hand-off's
    EXPECT_EQ(registrations[1]["t_us"], indicator ? 6300000 : 0);
    size_t lssb = 0;
    for (const Json &event : Events("key.write")) lssb += event["key"] == "LSSB";
    EXPECT_EQ(lssb, indicator ? 11u : 0u);
    EXPECT_EQ(FinalState()["t_us"], indicator ? 6300000 : 0);  // nothing else in the boot waits
    const std::vector<std::string> calls = Calls();
    // Checks that the late registration still takes effect: the memory-installed notification is
    // delivered in both passes, with and without the delay.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "notify EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI"),
              calls.end());
  }
}

}  // namespace
