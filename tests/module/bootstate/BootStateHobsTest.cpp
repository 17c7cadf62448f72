// The boot-state HOBs: the boot flag, and under the descriptor-override strap the
// override HOB and the cleared settings bit.
#include <gtest/gtest.h>

#include <utility>

#include "module/bootstate/BootStateHobs.h"
#include "module/bootstate/CmosMap.h"
#include "module/entry/Guids.h"
#include "tests/module/bootstate/BootStateTestSupport.h"
#include "tests/support/SimFixture.h"

namespace {

using bootstate_test::CallsStartingWith;
using bootstate_test::CaseName;
using test::Json;
using test::SimTest;

constexpr auto kCompleted = sim::BootOutcome::How::kCompleted;

constexpr uint16_t kStrap = 0xDFFF;  // every bit but FDOPSS
constexpr uint16_t kNoStrap = 0x2000;
const std::string kReadRcba = "mmio.read 0xe00f80f0";
const std::string kReadHsfs = "mmio.read 0xfed1f804";  // RCBA 0xFED1C001 without bit 0, plus 0x3804

using HobBytes = std::pair<std::string, std::string>;  // GUID name, hex of the bytes written

enum class Settings { kPresent, kAbsent };  // PLATFORM_SETTINGS_PPI

struct HobCase {
  const char *name;
  EFI_BOOT_MODE boot_mode;
  uint16_t hsfs;
  std::vector<sim::Bytes> input_flags;  // the data of each input flag HOB, in list order
  Settings settings;
  std::vector<HobBytes> published;
  uint32_t settings_after;  // 0xFFFFFFFF before
};

const HobBytes kOverride = {"gDescriptorOverrideHobGuid", "01000000"};
const HobBytes kFlagSet = {"gBootFlagHobGuid", "01"};
const HobBytes kFlagClear = {"gBootFlagHobGuid", "00"};

// The HOBs the module published, each cut to the length that the expectation gives: the
// data areas are rounded up, and the padding is not the module's.
std::vector<HobBytes> Published(const Json &final_state, const std::vector<HobBytes> &expected) {
  std::vector<HobBytes> published;
  for (const Json &hob : final_state["hobs"]) {
    if (hob["guid"] == "gInputFlagHobGuid") continue;
    published.emplace_back(hob["guid"], hob["data"]);
  }
  for (size_t i = 0; i < published.size() && i < expected.size(); ++i) {
    published[i].second = published[i].second.substr(0, expected[i].second.size());
  }
  return published;
}

class BootStateHobsTest : public SimTest, public ::testing::WithParamInterface<HobCase> {};

TEST_P(BootStateHobsTest, PublishBootStateHobs_PassesTheInputFlagUnlessTheStrapIsAsserted) {
  const HobCase &c = GetParam();
  state().hsfs = c.hsfs;
  for (const sim::Bytes &data : c.input_flags) plan.hobs.push_back({gInputFlagHobGuid, data});
  if (c.settings == Settings::kAbsent) plan.absent = {sim::PlatformPpi::kPlatformSettings};
  plan.settings_field = 0xFFFFFFFF;

  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
              PublishBootStateHobs(services, c.boot_mode);
            }).how,
            kCompleted);

  EXPECT_EQ(Published(FinalState(), c.published), c.published);
  EXPECT_EQ(FinalState()["settings_field"], c.settings_after);
  const bool reads_root_complex = c.boot_mode != BOOT_ON_S3_RESUME;
  EXPECT_EQ(CallsStartingWith(Calls(), {kReadRcba, kReadHsfs}).size(), reads_root_complex ? 2u : 0u);
}

constexpr EFI_BOOT_MODE kS3 = BOOT_ON_S3_RESUME;
constexpr EFI_BOOT_MODE kS4 = BOOT_ON_S4_RESUME;
constexpr EFI_BOOT_MODE kFull = BOOT_WITH_FULL_CONFIGURATION;
constexpr EFI_BOOT_MODE kRecovery = BOOT_IN_RECOVERY_MODE;
constexpr uint32_t kUntouched = 0xFFFFFFFF;
using enum Settings;
const std::vector<HobBytes> kClearOnly = {kFlagClear};
const std::vector<HobBytes> kSetOnly = {kFlagSet};
const std::vector<HobBytes> kOverrideFirst = {kOverride, kFlagClear};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Outcomes, BootStateHobsTest,
    ::testing::Values(
        HobCase{"S3FlagSet",        kS3,       kStrap,   {{0x01}},         kPresent, kSetOnly,       kUntouched},
        HobCase{"S3NoFlag",         kS3,       kStrap,   {},               kPresent, kClearOnly,     kUntouched},
        HobCase{"FlagClear",        kFull,     kNoStrap, {{0x00}},         kPresent, kClearOnly,     kUntouched},
        HobCase{"NoFlagHob",        kFull,     kNoStrap, {},               kPresent, kClearOnly,     kUntouched},
        HobCase{"FlagSet",          kFull,     kNoStrap, {{0x01}},         kPresent, kSetOnly,       kUntouched},
        HobCase{"FlagHobWithoutData", kFull,   kNoStrap, {{}},             kPresent, kClearOnly,     kUntouched},
        HobCase{"AnyNonzeroFlag",   kRecovery, kNoStrap, {{0x02, 0x00}},   kPresent, kSetOnly,       kUntouched},
        HobCase{"OnlyFirstFlagHob", kFull,     kNoStrap, {{0x00}, {0x01}}, kPresent, kClearOnly,     kUntouched},
        HobCase{"StrapAsserted",    kFull,     kStrap,   {{0x01}},         kPresent, kOverrideFirst, 0xFFFFFFFD},
        HobCase{"StrapNoSettings",  kS4,       kStrap,   {{0x01}},         kAbsent,  kOverrideFirst, kUntouched}),
    CaseName());
// clang-format on

using S3ResumeTest = SimTest;

// The HOBs are decided on the boot mode read at memory discovery, before the request
// changes it.
TEST_F(S3ResumeTest, MemoryDiscovered_OnS3ResumeNeverReadsTheRootComplexBlock) {
  plan.sequence = bootstate_test::HandoffThenBootModeThenMemory(BOOT_ON_S3_RESUME);
  state().hsfs = kStrap;
  state().cmos[CMOS_BOOT_REQUEST] = 0x02;

  ASSERT_EQ(Boot().how, kCompleted);

  ASSERT_EQ(FinalState()["boot_mode"], BOOT_IN_RECOVERY_MODE);
  EXPECT_EQ(CallsStartingWith(Calls(), {kReadRcba, kReadHsfs}), std::vector<std::string>{});
  EXPECT_EQ(Published(FinalState(), {kFlagClear}), std::vector<HobBytes>{kFlagClear});
}

}  // namespace
