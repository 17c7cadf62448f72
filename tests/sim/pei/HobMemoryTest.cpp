// The HOB list's memory from boot to boot: whatever a boot wrote into it, and wherever,
// the next boot finds every byte as a fresh machine's first boot does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "module/entry/PeiServicesLib.h"
#include "pi/PiHob.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;
using How = sim::BootOutcome::How;

EFI_HOB_HANDOFF_INFO_TABLE *Phit(CONST EFI_PEI_SERVICES **services) {
  VOID *list = nullptr;
  (*services)->GetHobList(services, &list);
  return static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(list);
}

uint8_t *Bottom(EFI_HOB_HANDOFF_INFO_TABLE *phit) {
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(phit->EfiMemoryBottom));
}

size_t Size(EFI_HOB_HANDOFF_INFO_TABLE *phit) { return static_cast<size_t>(phit->EfiMemoryTop - phit->EfiMemoryBottom); }

// Every byte of the HOB memory as the module finds it, the PHIT's addresses as offsets
// from its bottom (a machine may place the memory elsewhere).
std::vector<uint8_t> Look(CONST EFI_PEI_SERVICES **services) {
  EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
  std::vector<uint8_t> seen(Bottom(phit), Bottom(phit) + Size(phit));
  EFI_HOB_HANDOFF_INFO_TABLE table;
  std::memcpy(&table, seen.data(), sizeof table);
  const EFI_PHYSICAL_ADDRESS bottom = table.EfiMemoryBottom;
  for (EFI_PHYSICAL_ADDRESS *address : {&table.EfiMemoryBottom, &table.EfiMemoryTop, &table.EfiFreeMemoryTop,
                                        &table.EfiFreeMemoryBottom, &table.EfiEndOfHobList}) {
    *address -= bottom;
  }
  std::memcpy(seen.data(), &table, sizeof table);
  return seen;
}

struct Scribble {
  const char *name;
  void (*write)(CONST EFI_PEI_SERVICES **services);
};

void PrintTo(const Scribble &c, std::ostream *out) { *out << c.name; }

const Scribble kScribbles[] = {
    {"IntoAHobItCreated",
     [](CONST EFI_PEI_SERVICES **) {
       VOID *hob = nullptr;
       CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 4000, &hob);
       std::memset(static_cast<uint8_t *>(hob) + sizeof(EFI_HOB_GENERIC_HEADER), 0x11, 4000 - 8);
     }},
    {"ThePhit",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       phit->EfiFreeMemoryTop -= 0x1000;
       phit->Version = 7;
     }},
    {"PastTheEndOfTheList",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       std::memset(reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(phit->EfiFreeMemoryBottom)), 0, 64);
     }},
    {"AcrossAPageFarFromTheList",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       std::memset(Bottom(phit) + 5 * 4096 - 3, 0x22, 6);
     }},
    {"TheLastByte",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       Bottom(phit)[Size(phit) - 1] = 0;
     }},
    {"ByPeisimForTheModule",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       (*services)->GetBootMode(services, reinterpret_cast<EFI_BOOT_MODE *>(Bottom(phit) + 0x9000));
     }},
    {"AllOfIt",
     [](CONST EFI_PEI_SERVICES **services) {
       EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
       std::memset(Bottom(phit) + sizeof *phit, 0x5A, Size(phit) - sizeof *phit);
       const EFI_HOB_GENERIC_HEADER end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof end, 0};
       std::memcpy(Bottom(phit) + sizeof *phit, &end, sizeof end);  // the list still ends
     }},
};

class HobMemoryTest : public SimTest, public ::testing::WithParamInterface<Scribble> {};

TEST_P(HobMemoryTest, HobMemory_WrittenByABootIsAsFreshOnTheNext) {
  std::vector<uint8_t> fresh, after;
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) { fresh = Look(services); }).how, How::kCompleted);
  ASSERT_EQ(RunAsModule(GetParam().write).how, How::kCompleted);
  ASSERT_EQ(RunAsModule([&](CONST EFI_PEI_SERVICES **services) { after = Look(services); }).how, How::kCompleted);
  ASSERT_EQ(after.size(), 64u * 1024);
  EXPECT_EQ(after, fresh);
  // And the first was fresh: the PHIT, the end of the list, then 0xAF to the top.
  std::vector<uint8_t> pristine(fresh.begin(), fresh.begin() + sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + 8);
  pristine.resize(fresh.size(), 0xAF);
  EXPECT_EQ(fresh, pristine);
}

INSTANTIATE_TEST_SUITE_P(Writes, HobMemoryTest, ::testing::ValuesIn(kScribbles), test::CaseName());

// Past the top of the HOB memory nothing is the module's: a read or a write there faults
// where it happens, whatever peisim happens to have mapped next.
TEST_F(SimTest, HobMemory_PastItsTopIsAFaultWhereTheModuleTouchesIt) {
  struct Touch {
    const char *name;
    void (*touch)(volatile uint8_t *past);
  };
  const Touch touches[] = {
      {"Read", [](volatile uint8_t *past) { (void)*past; }},
      {"Write", [](volatile uint8_t *past) { *past = 0; }},
  };
  for (const Touch &touch : touches) {
    SCOPED_TRACE(touch.name);
    static void (*current)(volatile uint8_t *);
    current = touch.touch;
    const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
      EFI_HOB_HANDOFF_INFO_TABLE *phit = Phit(services);
      current(Bottom(phit) + Size(phit));
    });
    EXPECT_EQ(outcome.how, How::kFault);
    EXPECT_EQ(outcome.error.rfind("crash: SIGSEGV", 0), 0u) << outcome.error;
  }
}

}  // namespace
