// Fault rules: calls that fail with a given status on a boot.
#include <gtest/gtest.h>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/VariableAccessPpi.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;

// A set of rules and what three CMOS writes return and leave behind under it. CMOS 0x40 and 0x41
// read as zero unless a write got through.
struct RuleCase {
  const char *name;
  std::vector<sim::FaultRule> rules;
  std::vector<EFI_STATUS> statuses;  // of three one-byte CMOS writes of 0xFF at 0x40, 0x41, 0x40
  std::vector<uint8_t> stored;       // CMOS 0x40 and 0x41 afterwards
};

// A rule without a status gives EFI_DEVICE_ERROR, and one without an offset matches every offset.
// An error replaces the call, while a warning lets it run and changes only the status. With nth =
// 2 on offset 0x40 the third write fails, being the second that matches; 0x40 still holds 0xFF
// from the first. With two rules, the earlier match wins, so 0x41 gets EFI_NOT_READY.
const RuleCase kRules[] = {
    {"NoRule", {}, {0, 0, 0}, {0xFF, 0xFF}},
    {"ErrorDoesNothing", {{.call = sim::EventKind::kCmosWrite, .offset = 0x40}},
     {EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR}, {0x00, 0xFF}},
    {"WarningDoesTheCall", {{.call = sim::EventKind::kCmosWrite, .status = EFI_WARN_WRITE_FAILURE}},
     {EFI_WARN_WRITE_FAILURE, EFI_WARN_WRITE_FAILURE, EFI_WARN_WRITE_FAILURE}, {0xFF, 0xFF}},
    {"NthPicksOneMatchingCall", {{.call = sim::EventKind::kCmosWrite, .offset = 0x40, .nth = 2, .status = EFI_NOT_READY}},
     {0, 0, EFI_NOT_READY}, {0xFF, 0xFF}},
    {"FirstRuleDecides",
     {{.call = sim::EventKind::kCmosWrite, .offset = 0x41, .status = EFI_NOT_READY}, {.call = sim::EventKind::kCmosWrite}},
     {EFI_DEVICE_ERROR, EFI_NOT_READY, EFI_DEVICE_ERROR}, {0x00, 0x00}},
    {"OtherCallUntouched", {{.call = sim::EventKind::kCmosRead}}, {0, 0, 0}, {0xFF, 0xFF}},
};

class FaultRuleTest : public SimTest, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(FaultRuleTest, Rule_DecidesTheStatusAndWhetherTheCallRuns) {
  plan.fail = GetParam().rules;
  std::vector<EFI_STATUS> statuses;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    CMOS_ACCESS_PPI *cmos = nullptr;
    LocatePpi(&gCmosAccessPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&cmos));
    UINT8 byte = 0xFF;
    // Offset 0x40 is written twice, so that a rule counting its matches can be told from one
    // counting all writes.
    for (UINT32 offset : {0x40u, 0x41u, 0x40u}) statuses.push_back(cmos->Write(services, cmos, &byte, 1, offset));
  });
  EXPECT_EQ(statuses, GetParam().statuses);
  EXPECT_EQ(std::vector<uint8_t>({Cmos(0x40), Cmos(0x41)}), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Rules, FaultRuleTest, ::testing::ValuesIn(kRules),
                         test::CaseName());

TEST_F(FaultRuleTest, Warning_GivesWayToTheCallsOwnError) {
  // "BBAD" is not set on this machine, so the read fails by itself. The warning must not hide that
  // error behind a status that counts as success.
  plan.fail = {{.call = sim::EventKind::kKeyRead, .key = "BBAD", .status = EFI_WARN_STALE_DATA}};
  SetKey("SIPB", {0x05});
  EFI_STATUS missing = 0, present = 0;
  UINT8 byte = 0xEE;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    CONTROLLER_KEY_PPI *keys = nullptr;
    LocatePpi(&gControllerKeyPpiGuid, 0, nullptr, reinterpret_cast<VOID **>(&keys));
    missing = keys->ReadKey(services, keys, KEY_BBAD, 1, &byte);
    present = keys->ReadKey(services, keys, KEY_SIPB, 1, &byte);
  });
  EXPECT_EQ(missing, EFI_NOT_FOUND);
  EXPECT_EQ(present, EFI_SUCCESS);  // the rule names another key
  EXPECT_EQ(byte, 0x05);
}

TEST_F(FaultRuleTest, GuidRule_MatchesAListThatHoldsTheGuid) {
  // The rule names a GUID, while InstallPpi is handed a descriptor list, so matching has to look
  // inside the list.
  plan.fail = {{.call = sim::EventKind::kInstallPpi, .guid = gRequestOneMarkerPpiGuid, .status = EFI_OUT_OF_RESOURCES}};
  EFI_STATUS marker = 0, other = 0;
  static const EFI_PEI_PPI_DESCRIPTOR kMarker[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
       const_cast<EFI_GUID *>(&gRequestOneMarkerPpiGuid), nullptr}};
  static const EFI_PEI_PPI_DESCRIPTOR kOther[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
       const_cast<EFI_GUID *>(&gRequestOMarkerPpiGuid), nullptr}};
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    marker = InstallPpi(kMarker);
    other = InstallPpi(kOther);
  });
  EXPECT_EQ(marker, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(other, EFI_SUCCESS);
  // Only the second PPI is in the database: the refused installation left nothing behind.
  EXPECT_EQ(FinalState()["installed"], test::Json::array({"gRequestOMarkerPpiGuid"}));
}

// What every call that can fill hands back, after one call of each under the boot's rules.
struct Outputs {
  // The fields start with different marker values, so that an output left alone can be told from
  // one that was filled or delivered.
  UINT8 cmos[2] = {0x11, 0x11};
  UINT8 key[2] = {0x22, 0x22};
  UINT32 attributes = 0x33333333;
  // In and out: it tells GetVariable the room in data, and comes back as the size of the variable.
  UINTN size = 2;
  UINT8 data[2] = {0x44, 0x44};
  EFI_BOOT_MODE mode = 0x55555555;
  VOID *hob = nullptr;
  // One status per call, in the order the calls are made.
  std::vector<EFI_STATUS> statuses;
};

// One rule for each kind of call that returns data, all with the same status. A fill of nullopt
// means the outputs of a failed call are not touched.
std::vector<sim::FaultRule> EveryFillableCall(EFI_STATUS status, std::optional<uint8_t> fill) {
  std::vector<sim::FaultRule> rules;
  using enum sim::EventKind;
  for (const sim::EventKind call : {kCmosRead, kKeyRead, kVarGet, kGetBootMode, kCreateHob}) {
    rules.push_back({.call = call, .status = status, .fill = fill});
  }
  return rules;
}

class FillTest : public SimTest {
 protected:
  // Gives the CMOS, key and variable reads something to find, with 0x01 as data, which differs
  // from both the markers and the fill byte 0xA5.
  void SetUp() override {
    state().cmos[0x40] = state().cmos[0x41] = 0x01;
    SetKey("SIPB", {0x01, 0x01});
    state().variables.push_back({u"Probe", gPlatformVariableGuid, 7, {0x01, 0x01}});
  }

  // Makes the five calls in one run and returns the outputs by value, so they can be checked after
  // the run has ended.
  Outputs CallEveryFillableCall() {
    Outputs out;
    RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
      auto *cmos = test::Locate<CMOS_ACCESS_PPI>(gCmosAccessPpiGuid);
      auto *keys = test::Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid);
      auto *variables = test::Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid);
      out.statuses.push_back(cmos->Read(services, cmos, out.cmos, 2, 0x40));
      out.statuses.push_back(keys->ReadKey(services, keys, KEY_SIPB, 2, out.key));
      out.statuses.push_back(variables->GetVariable(services, u"Probe", &gPlatformVariableGuid, &out.attributes,
                                                    &out.size, out.data));
      out.statuses.push_back((*services)->GetBootMode(services, &out.mode));
      // The pointer is checked afterwards only for its value and is not followed once the run is
      // over.
      out.statuses.push_back((*services)->CreateHob(services, EFI_HOB_TYPE_GUID_EXTENSION, 32, &out.hob));
    });
    return out;
  }
};

// A module that reads what a failed call never delivered shows only when that memory
// holds something it would act on.
TEST_F(FillTest, Fill_FillsEveryOutputOfACallThatFails) {
  plan.fail = EveryFillableCall(EFI_DEVICE_ERROR, 0xA5);
  const Outputs out = CallEveryFillableCall();
  EXPECT_EQ(out.statuses, std::vector<EFI_STATUS>(5, EFI_DEVICE_ERROR));
  EXPECT_EQ(std::vector<UINT8>(out.cmos, out.cmos + 2), std::vector<UINT8>(2, 0xA5));
  EXPECT_EQ(std::vector<UINT8>(out.key, out.key + 2), std::vector<UINT8>(2, 0xA5));
  EXPECT_EQ(out.attributes, 0xA5A5A5A5u);
  // The size is filled like any other output, so it no longer gives the room in the buffer after a
  // failed call.
  EXPECT_EQ(out.size, 0xA5A5A5A5u);
  EXPECT_EQ(std::vector<UINT8>(out.data, out.data + 2), std::vector<UINT8>(2, 0xA5));
  EXPECT_EQ(out.mode, 0xA5A5A5A5u);
  // Even the HOB pointer becomes a non-null pattern, which a caller testing for null instead of
  // the status would take for a HOB.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(out.hob), 0xA5A5A5A5u);
}

TEST_F(FillTest, Fill_LeavesOutputsAloneWithoutAFillOrForAWarning) {
  for (const EFI_STATUS status : {EFI_DEVICE_ERROR, EFI_WARN_STALE_DATA}) {
    // The two passes differ in both respects: an error without a fill, then a warning with one.
    // The fill must have no effect in the second, because the call runs and delivers its own data.
    plan.fail = EveryFillableCall(status, status == EFI_DEVICE_ERROR ? std::nullopt : std::optional<uint8_t>(0xA5));
    const Outputs out = CallEveryFillableCall();
    const bool ran = !EFI_ERROR(status);
    EXPECT_EQ(out.cmos[0], ran ? 0x01 : 0x11) << status;
    EXPECT_EQ(out.key[0], ran ? 0x01 : 0x22) << status;
    EXPECT_EQ(out.attributes, ran ? 7u : 0x33333333u) << status;
    // Two in both passes: untouched after the error, and the real size of the two-byte variable
    // after the warning.
    EXPECT_EQ(out.size, 2u) << status;
    EXPECT_EQ(out.data[0], ran ? 0x01 : 0x44) << status;
    EXPECT_EQ(out.mode, ran ? BOOT_WITH_FULL_CONFIGURATION : 0x55555555u) << status;
    EXPECT_EQ(out.hob != nullptr, ran) << status;
  }
}

}  // namespace
