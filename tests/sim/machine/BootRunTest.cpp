// Boots one after another on one machine: the Foundation, the platform and the memory the
// module may hand over are kept from boot to boot, and every boot starts from reset.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/entry/ServicesTable.h"
#include "pi/PiHob.h"
#include "sim/machine/Machine.h"
#include "sim/platform/PlatformPpis.h"
#include "sim/trace/GuidNames.h"

namespace {

EFI_GUID kPpiX = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
int kInterface = 0x1;
const EFI_PEI_PPI_DESCRIPTOR kX[] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kPpiX, &kInterface}};

// The settings interface the last boot found, kept by the test module across boots.
const VOID *g_settings = nullptr;

// Every boot: looks for X, installs it, publishes a GUID HOB, finds the settings PPI, and
// reads a GUID through the settings interface that the boot before found.
extern "C" EFI_STATUS EFIAPI EntryPoint(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **services) {
  SetServicesTable(services);
  VOID *ppi = nullptr;
  LocatePpi(&kPpiX, 0, nullptr, &ppi);
  InstallPpi(kX);
  VOID *hob = nullptr;
  if (!EFI_ERROR(CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, sizeof(EFI_HOB_GUID_TYPE), &hob))) {
    static_cast<EFI_HOB_GUID_TYPE *>(hob)->Name = kPpiX;
  }
  if (g_settings != nullptr) LocatePpi(static_cast<const EFI_GUID *>(g_settings), 0, nullptr, &ppi);
  VOID *settings = nullptr;
  if (!EFI_ERROR(LocatePpi(&gPlatformSettingsPpiGuid, 0, nullptr, &settings))) g_settings = settings;
  return EFI_SUCCESS;
}

// The status of each LocatePpi of X in the last boot's trace.
std::vector<EFI_STATUS> LocatesOfX(const sim::Trace &trace) {
  std::vector<EFI_STATUS> statuses;
  for (const sim::TraceEvent event : trace) {
    if (event.kind() == sim::EventKind::kLocatePpi && event.guid() && sim::operator==(*event.guid(), kPpiX)) {
      statuses.push_back(event.status());
    }
  }
  return statuses;
}

class BootTest : public ::testing::Test {
 protected:
  void SetUp() override { g_settings = nullptr; }
  sim::Machine machine_{{}, EntryPoint};
};

TEST_F(BootTest, Boot_StartsWithNothingTheLastBootInstalledOrPublished) {
  for (unsigned boot = 1; boot <= 3; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    ASSERT_EQ(machine_.RunBoot({}).how, sim::BootOutcome::How::kCompleted);
    // X is found by neither boot's first search: the last boot's install is gone.
    const std::vector<EFI_STATUS> locates = LocatesOfX(machine_.trace());
    ASSERT_FALSE(locates.empty());
    EXPECT_EQ(locates[0], EFI_NOT_FOUND);
    ASSERT_NE(machine_.trace().boot_end(), nullptr);
    EXPECT_EQ(machine_.trace().boot_end()->hob_count(), 1u);
    EXPECT_EQ(machine_.trace().boot_end()->installed().size(), 1u);
  }
}

TEST_F(BootTest, Boot_HoldsOnlyTheMemoryOfThePpisItsPlanInstalls) {
  sim::BootPlan present, absent;
  absent.absent = {sim::PlatformPpi::kPlatformSettings};
  struct Step {
    const sim::BootPlan *plan;
    sim::BootOutcome::How how;
  };
  // The second boot reads through the settings interface of the first, which its plan
  // leaves out: a fault. The third installs it again, and may read it.
  const Step steps[] = {{&present, sim::BootOutcome::How::kCompleted},
                        {&absent, sim::BootOutcome::How::kFault},
                        {&present, sim::BootOutcome::How::kCompleted},
                        {&present, sim::BootOutcome::How::kCompleted}};
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("boot " + std::to_string(i + 1));
    const sim::BootOutcome outcome = machine_.RunBoot(*steps[i].plan);
    EXPECT_EQ(outcome.how, steps[i].how) << outcome.error;
    if (steps[i].how == sim::BootOutcome::How::kFault) {
      EXPECT_NE(outcome.error.find("LocatePpi: the GUID at "), std::string::npos) << outcome.error;
      EXPECT_NE(outcome.error.find("is not in memory the module may hand over"), std::string::npos) << outcome.error;
    }
  }
}

// Looks for every PPI of the platform's, twice: as the only instance and as a second one.
extern "C" EFI_STATUS EFIAPI LocateEveryPlatformPpi(EFI_PEI_FILE_HANDLE, CONST EFI_PEI_SERVICES **services) {
  SetServicesTable(services);
  for (const sim::PlatformPpiInfo &info : sim::kPlatformPpis) {
    VOID *ppi = nullptr;
    LocatePpi(info.guid, 0, nullptr, &ppi);
    LocatePpi(info.guid, 1, nullptr, &ppi);
  }
  return EFI_SUCCESS;
}

// The platform's PPIs are installed again as a boot with the same absent ones left them, and
// afresh when they differ: each boot finds each present PPI once, and no absent one.
TEST(BootRun, Boot_FindsThePlatformPpisOfItsOwnPlanOnce) {
  sim::Machine machine({}, LocateEveryPlatformPpi);
  sim::BootPlan all, without_cmos, without_keys_and_stall;
  without_cmos.absent = {sim::PlatformPpi::kCmosAccess};
  without_keys_and_stall.absent = {sim::PlatformPpi::kControllerKey, sim::PlatformPpi::kStall};
  for (const sim::BootPlan *plan : {&all, &all, &without_cmos, &without_cmos, &all, &without_keys_and_stall, &all}) {
    ASSERT_EQ(machine.RunBoot(*plan).how, sim::BootOutcome::How::kCompleted);
    std::vector<EFI_STATUS> found, expected;
    for (const sim::TraceEvent event : machine.trace()) {
      if (event.kind() == sim::EventKind::kLocatePpi) found.push_back(event.status());
    }
    for (const sim::PlatformPpiInfo &info : sim::kPlatformPpis) {
      expected.push_back(plan->absent.count(info.id) ? EFI_NOT_FOUND : EFI_SUCCESS);
      expected.push_back(EFI_NOT_FOUND);
    }
    EXPECT_EQ(found, expected) << "absent: " << plan->absent.size();
  }
}

TEST_F(BootTest, FaultRules_CountCallsFromEachBootsStart) {
  sim::BootPlan plan;
  sim::FaultRule rule;
  rule.call = sim::EventKind::kInstallPpi;
  rule.nth = 1;
  plan.fail = {rule};
  for (unsigned boot = 1; boot <= 2; ++boot) {
    SCOPED_TRACE("boot " + std::to_string(boot));
    ASSERT_EQ(machine_.RunBoot(plan).how, sim::BootOutcome::How::kCompleted);
    ASSERT_NE(machine_.trace().boot_end(), nullptr);
    EXPECT_TRUE(machine_.trace().boot_end()->installed().empty());  // the first InstallPpi failed
  }
}

}  // namespace
