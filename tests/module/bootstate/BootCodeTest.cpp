// Boot-progress codes: the table lookup, the one 4-byte CMOS write, and the codes that
// resume boots leave behind at early hand-off and memory discovery.
#include <gtest/gtest.h>

#include <optional>

#include "module/bootstate/BootCode.h"
#include "module/bootstate/CmosMap.h"
#include "tests/module/bootstate/BootStateTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using bootstate_test::CallsStartingWith;
using bootstate_test::CaseName;
using bootstate_test::Failing;
using test::SimTest;

constexpr auto kCompleted = sim::BootOutcome::How::kCompleted;
const std::string kLocateCmos = "LocatePpi gCmosAccessPpiGuid";

struct RecordCase {
  const char *name;
  UINT32 index;
  bool cmos_absent;
  std::vector<sim::FaultRule> fail;
  EFI_STATUS status;
  std::vector<std::string> calls;  // LocatePpi and CMOS calls, in order
};

class RecordBootCodeTest : public SimTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordBootCodeTest, RecordBootCode_WritesTheCodeMostSignificantByteFirstInOneWrite) {
  const RecordCase &c = GetParam();
  if (c.cmos_absent) plan.absent = {sim::PlatformPpi::kCmosAccess};
  plan.fail = c.fail;

  EFI_STATUS status = EFI_SUCCESS;
  ASSERT_EQ(
      RunAsModule([&](CONST EFI_PEI_SERVICES **services) { status = RecordBootCode(services, c.index); }).how,
      kCompleted);

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(CallsStartingWith(Calls(), {"LocatePpi", "cmos."}), c.calls);
}

const auto kWriteFails = Failing(sim::EventKind::kCmosWrite, CMOS_BOOT_CODE, EFI_OUT_OF_RESOURCES);
const std::vector<std::string> kWrites6 = {kLocateCmos, "cmos.write 0xb0 04000010"};
const std::vector<std::string> kWrites12 = {kLocateCmos, "cmos.write 0xb0 030000f2"};
const std::vector<std::string> kWrites1 = {kLocateCmos, "cmos.write 0xb0 03000001"};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Indexes, RecordBootCodeTest,
    ::testing::Values(
        RecordCase{"IndexZero",             0,          false, {},          EFI_INVALID_PARAMETER, {}},
        RecordCase{"IndexThirteen",         13,         false, {},          EFI_INVALID_PARAMETER, {}},
        RecordCase{"IndexAllOnes",          0xFFFFFFFF, false, {},          EFI_INVALID_PARAMETER, {}},
        RecordCase{"EmptyEntryNeedsNoCmos", 9,          true,  {},          EFI_SUCCESS,           {}},
        RecordCase{"NoCmos",                2,          true,  {},          EFI_NOT_READY,         {kLocateCmos}},
        RecordCase{"S4MemoryDiscovered",    6,          false, {},          EFI_SUCCESS,           kWrites6},
        RecordCase{"LastEntry",             12,         false, {},          EFI_SUCCESS,           kWrites12},
        RecordCase{"WriteStatusPassedOn",   1,          false, kWriteFails, EFI_OUT_OF_RESOURCES,  kWrites1}),
    CaseName());
// clang-format on

// A resume records its code at early hand-off and again at memory discovery; the second
// overwrites the first. An S3 resume only reaches memory discovery when the boot mode
// became S3 after hand-off.
struct ResumeCase {
  const char *name;
  EFI_BOOT_MODE boot_mode;                     // at power-on
  std::optional<EFI_BOOT_MODE> after_handoff;  // set by a platform module
  uint8_t request;                             // CMOS_BOOT_REQUEST
  std::vector<std::string> code_writes;
  EFI_BOOT_MODE set_mode;  // passed to SetBootMode at memory discovery
};

class ResumeCodeTest : public SimTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeCodeTest, MemoryDiscovered_RecordsTheResumeCodeAndSetsTheBootMode) {
  const ResumeCase &c = GetParam();
  plan.boot_mode = c.boot_mode;
  plan.sequence = c.after_handoff ? bootstate_test::HandoffThenBootModeThenMemory(*c.after_handoff)
                                  : bootstate_test::HandoffThenMemory();
  state().cmos[CMOS_BOOT_REQUEST] = c.request;

  ASSERT_EQ(Boot().how, kCompleted);

  EXPECT_EQ(CallsStartingWith(Calls(), {"cmos.write 0xb0"}), c.code_writes);
  // Only the memory-discovered handler sets the mode, on every path.
  ASSERT_EQ(Events("SetBootMode").size(), 1u);
  EXPECT_EQ(Events("SetBootMode")[0]["value"], c.set_mode);
}

const std::vector<std::string> kS4Codes = {"cmos.write 0xb0 04000001", "cmos.write 0xb0 04000010"};
const std::vector<std::string> kS3Code = {"cmos.write 0xb0 03000010"};
constexpr EFI_BOOT_MODE kFullMode = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE kS3 = BOOT_ON_S3_RESUME;
constexpr EFI_BOOT_MODE kS4 = BOOT_ON_S4_RESUME;
constexpr EFI_BOOT_MODE kPlatformS4 = BOOT_ON_PLATFORM_S4_RESUME;
constexpr std::nullopt_t kUnchanged = std::nullopt;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BootModes, ResumeCodeTest,
    ::testing::Values(
        ResumeCase{"S4",                    kS4,         kUnchanged, 0x00, kS4Codes, kS4},
        ResumeCase{"PlatformS4",            kPlatformS4, kUnchanged, 0x00, kS4Codes, kPlatformS4},
        ResumeCase{"S3AfterHandoff",        kFullMode,   kS3,        0x00, kS3Code,  kS3},
        ResumeCase{"FullConfiguration",     kFullMode,   kUnchanged, 0x00, {},       kFullMode},
        ResumeCase{"S4WithRecoveryRequest", kS4,         kUnchanged, 0x02, kS4Codes, BOOT_IN_RECOVERY_MODE}),
    CaseName());
// clang-format on

}  // namespace
