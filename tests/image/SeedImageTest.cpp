// The image fuzz target's seed images (fuzz/seeds): each boots to its end making the calls
// its script names, in peisim's process and isolated alike, so that the fuzzer's
// mutations start from calls that peisim takes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/machine/Machine.h"
#include "sim/machine/ModuleImage.h"
#include "tests/support/SimFixture.h"
#include "tools/peisim/output/TraceWriter.h"

namespace {

using peisim::Json;

struct SeedCase {
  const char *name;
  const char *calls;  // the boot's calls in short form, a line each
  uint32_t settings_field = 0xFFFFFFFF;  // as the boot left it
};

// Each boot's entry and end; between them, the script's calls.
const SeedCase kSeedCases[] = {
    {"CmosCalls",
     "LocatePpi gCmosAccessPpiGuid\n"
     "cmos.read 0x10 00000000\n"
     "cmos.write 0x40 0000\n"
     "cmos.read 0xac 00\n"},
    {"VariableCalls",
     "LocatePpi gVariableAccessPpiGuid\n"
     "var.set Seed\n"
     "var.get Seed\n"
     "var.set Seed\n"},
    {"KeyCalls",
     "LocatePpi gControllerKeyPpiGuid\n"
     "key.read ZDBG\n"
     "key.write ZDBG 01000000\n"},
    {"HobCalls",
     "GetHobList\n"
     "CreateHob\n"
     "CreateHob\n"},
    {"PpiCalls",
     "InstallPpi gBootStateModulePpiGuid\n"
     "NotifyPpi gRequestOneMarkerPpiGuid\n"
     "notify gRequestOneMarkerPpiGuid\n"
     "GetBootMode 0x0\n"
     "LocatePpi gBootStateModulePpiGuid\n"
     "notify_return gRequestOneMarkerPpiGuid\n"
     "InstallPpi gRequestOneMarkerPpiGuid\n"},
    // The settings changed in place through the interface: in both runners peisim sees it.
    {"PlatformCalls",
     "GetBootMode 0x0\n"
     "SetBootMode 0x11\n"
     "LocatePpi EFI_PEI_STALL_PPI\n"
     "stall 10\n"
     "LocatePpi gPulsePpiGuid\n"
     "pulse 5\n"
     "LocatePpi gPlatformSettingsPpiGuid\n"
     "LocatePpi gPowerActionPpiGuid\n"
     "power_action 0x2\n",
     2},
};

void PrintTo(const SeedCase &c, std::ostream *os) { *os << c.name; }

// The boot's events in short form, and how it ended with the settings field it left.
std::string Trail(const std::string &seed, bool isolated) {
  std::string error;
  const std::unique_ptr<sim::ModuleImage> image =
      sim::ModuleImage::Load(std::string(SEED_IMAGE_DIR) + "/" + seed + ".efi", &error);
  if (!image) return error;
  image->set_isolated(isolated);
  sim::Machine machine({}, image->entry());
  image->Attach(machine);
  machine.RunBoot({});
  std::string trail;
  for (const Json &event : peisim::TraceJson(machine.trace())) {
    if (event["ev"] == "boot_end") {
      trail += "end " + event["how"].get<std::string>() + " settings " +
               std::to_string(event["state"]["settings_field"].get<uint32_t>()) + "\n";
    } else {
      trail += test::CallOf(event) + "\n";
    }
  }
  return trail;
}

class SeedImageTest : public ::testing::TestWithParam<SeedCase> {};

TEST_P(SeedImageTest, SeedImage_MakesItsScriptsCallsInProcessAndIsolated) {
  const SeedCase &c = GetParam();
  const std::string trail = "boot_start\nentry\n" + std::string(c.calls) + "entry_return\nend completed settings " +
                            std::to_string(c.settings_field) + "\n";
  EXPECT_EQ(Trail(c.name, false), trail);
  EXPECT_EQ(Trail(c.name, true), trail);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SeedImageTest, ::testing::ValuesIn(kSeedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
