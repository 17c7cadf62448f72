// Pointers the module hands peisim: every one is checked against the memory a module may
// hand over before peisim reads or writes through it, so that a bad one is the module's
// fault, named by call, argument and address, and never a crash or a read of peisim's own
// memory.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "module/platform/CmosAccessPpi.h"
#include "module/platform/ControllerKeyPpi.h"
#include "module/platform/VariableAccessPpi.h"
#include "tests/support/SimFixture.h"

namespace {

using test::Locate;
using How = sim::BootOutcome::How;
using Services = CONST EFI_PEI_SERVICES **;

constexpr UINTN kPpiLast = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINT32 kKeyTest = 0x54455354;  // "TEST"
const CHAR16 kProbe[] = u"Probe";

// The end of the HOB list's memory, which the module reads from the PHIT.
uint8_t *HobListEnd(Services services) {
  VOID *list = nullptr;
  (*services)->GetHobList(services, &list);
  return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(list)->EfiMemoryTop));
}

// A page of this process that nothing may touch.
uint8_t *NoAccessPage() {
  static void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<uint8_t *>(page);
}

// Memory of peisim's own heap, which is mapped but no module's.
uint8_t *PeisimHeap() {
  static std::vector<uint8_t> heap(256);
  return heap.data();
}

// Where a bad pointer points, and what the fault says of it.
struct BadPlace {
  const char *name;
  uint8_t *(*at)(Services services);
  const char *problem;
  bool read_only;  // readable: bad only for what peisim writes through it
};

const BadPlace kPlaces[] = {
    {"NearNull", [](Services) { return reinterpret_cast<uint8_t *>(0x10); },
     "is not in memory the module may hand over", false},
    {"NoAccess", [](Services) { return NoAccessPage() + 8; }, "is not in memory the module may hand over", false},
    {"PeisimHeap", [](Services) { return PeisimHeap() + 8; }, "is not in memory the module may hand over", false},
    {"PastTheHobList", [](Services services) { return HobListEnd(services) - 1; },
     "bytes past the end of the HOB list", false},
    // Dead stack below the module's, where peisim's frames lie while it serves the call.
    {"BelowTheStackPointer", [](Services) { return static_cast<uint8_t *>(__builtin_frame_address(0)) - 1024; },
     "lies below the module's stack pointer, in peisim's own frames", false},
    {"ServicesTable", [](Services services) { return reinterpret_cast<uint8_t *>(const_cast<EFI_PEI_SERVICES *>(*services)); },
     "lies in the PEI services table, which is read-only", true},
};

// One pointer argument of a service or PPI, handed the bad pointer.
struct PointerUse {
  const char *name;
  bool output;  // peisim writes through it
  void (*call)(Services services, uint8_t *bad);
  const char *fault;  // how the fault begins: the call and the argument
};

CMOS_ACCESS_PPI *Cmos() { return Locate<CMOS_ACCESS_PPI>(gCmosAccessPpiGuid); }
CONTROLLER_KEY_PPI *Keys() { return Locate<CONTROLLER_KEY_PPI>(gControllerKeyPpiGuid); }
VARIABLE_ACCESS_PPI *Variables() { return Locate<VARIABLE_ACCESS_PPI>(gVariableAccessPpiGuid); }

template <typename T>
T *As(uint8_t *bad) {
  return reinterpret_cast<T *>(bad);
}

const PointerUse kUses[] = {
    {"InstallPpiList", false, [](Services, uint8_t *bad) { InstallPpi(As<EFI_PEI_PPI_DESCRIPTOR>(bad)); },
     "InstallPpi: the descriptor list at "},
    {"InstallPpiGuid", false,
     [](Services, uint8_t *bad) {
       const EFI_PEI_PPI_DESCRIPTOR list[] = {{kPpiLast, As<EFI_GUID>(bad), nullptr}};
       InstallPpi(list);
     },
     "InstallPpi: the GUID a descriptor names at "},
    {"NotifyPpiList", false, [](Services, uint8_t *bad) { NotifyPpi(As<EFI_PEI_NOTIFY_DESCRIPTOR>(bad)); },
     "NotifyPpi: the descriptor list at "},
    {"LocatePpiGuid", false,
     [](Services, uint8_t *bad) {
       VOID *ppi = nullptr;
       LocatePpi(As<EFI_GUID>(bad), 0, nullptr, &ppi);
     },
     "LocatePpi: the GUID at "},
    {"LocatePpiPpi", true, [](Services, uint8_t *bad) { LocatePpi(&gCmosAccessPpiGuid, 0, nullptr, As<VOID *>(bad)); },
     "LocatePpi: the output Ppi at "},
    {"LocatePpiDescriptor", true,
     [](Services, uint8_t *bad) {
       VOID *ppi = nullptr;
       LocatePpi(&gCmosAccessPpiGuid, 0, As<EFI_PEI_PPI_DESCRIPTOR *>(bad), &ppi);
     },
     "LocatePpi: the output PpiDescriptor at "},
    {"GetBootMode", true, [](Services, uint8_t *bad) { GetBootMode(As<EFI_BOOT_MODE>(bad)); },
     "GetBootMode: the output BootMode at "},
    {"GetHobList", true, [](Services, uint8_t *bad) { GetHobList(As<VOID *>(bad)); },
     "GetHobList: the output HobList at "},
    {"CreateHob", true, [](Services, uint8_t *bad) { CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, As<VOID *>(bad)); },
     "CreateHob: the output Hob at "},
    {"CmosRead", true, [](Services services, uint8_t *bad) { Cmos()->Read(services, Cmos(), bad, 4, 0x40); },
     "cmos.read: the buffer at "},
    {"CmosWrite", false, [](Services services, uint8_t *bad) { Cmos()->Write(services, Cmos(), bad, 4, 0x40); },
     "cmos.write: the buffer at "},
    {"KeyRead", true, [](Services services, uint8_t *bad) { Keys()->ReadKey(services, Keys(), kKeyTest, 4, bad); },
     "key.read: the buffer at "},
    {"KeyWrite", false, [](Services services, uint8_t *bad) { Keys()->WriteKey(services, Keys(), kKeyTest, 4, bad); },
     "key.write: the buffer at "},
    {"SetVariableName", false,
     [](Services services, uint8_t *bad) {
       UINT8 data = 1;
       Variables()->SetVariable(services, As<CHAR16>(bad), &gPlatformVariableGuid, 7, 1, &data);
     },
     "var.set: the variable name at "},
    {"SetVariableGuid", false,
     [](Services services, uint8_t *bad) {
       UINT8 data = 1;
       Variables()->SetVariable(services, kProbe, As<EFI_GUID>(bad), 7, 1, &data);
     },
     "var.set: the vendor GUID at "},
    {"SetVariableData", false,
     [](Services services, uint8_t *bad) { Variables()->SetVariable(services, kProbe, &gPlatformVariableGuid, 7, 4, bad); },
     "var.set: the data at "},
    {"GetVariableName", false,
     [](Services services, uint8_t *bad) {
       UINT8 data[4];
       UINTN size = sizeof data;
       Variables()->GetVariable(services, As<CHAR16>(bad), &gPlatformVariableGuid, nullptr, &size, data);
     },
     "var.get: the variable name at "},
    {"GetVariableGuid", false,
     [](Services services, uint8_t *bad) {
       UINT8 data[4];
       UINTN size = sizeof data;
       Variables()->GetVariable(services, kProbe, As<EFI_GUID>(bad), nullptr, &size, data);
     },
     "var.get: the vendor GUID at "},
    {"GetVariableSize", true,
     [](Services services, uint8_t *bad) {
       UINT8 data[4];
       Variables()->GetVariable(services, kProbe, &gPlatformVariableGuid, nullptr, As<UINTN>(bad), data);
     },
     "var.get: the DataSize at "},
    {"GetVariableData", true,
     [](Services services, uint8_t *bad) {
       UINTN size = 4;
       Variables()->GetVariable(services, kProbe, &gPlatformVariableGuid, nullptr, &size, bad);
     },
     "var.get: the data buffer at "},
    {"GetVariableAttributes", true,
     [](Services services, uint8_t *bad) {
       UINT8 data[4];
       UINTN size = sizeof data;
       Variables()->GetVariable(services, kProbe, &gPlatformVariableGuid, As<UINT32>(bad), &size, data);
     },
     "var.get: the output Attributes at "},
};

struct BadPointer {
  std::string name;
  const PointerUse *use;
  const BadPlace *place;
};

std::vector<BadPointer> EveryBadPointer() {
  std::vector<BadPointer> cases;
  for (const PointerUse &use : kUses) {
    for (const BadPlace &place : kPlaces) {
      if (place.read_only && !use.output) continue;  // readable memory is fine to read
      cases.push_back({std::string(use.name) + "_" + place.name, &use, &place});
    }
  }
  return cases;
}

class BadPointerTest : public test::SimTest, public ::testing::WithParamInterface<BadPointer> {};

TEST_P(BadPointerTest, ModuleMemory_PointerOutsideItIsAModuleFault) {
  static const BadPointer *current;
  current = &GetParam();
  // A variable to be read, so that var.get gets as far as its outputs.
  state().variables.push_back({u"Probe", gPlatformVariableGuid, 7, {1, 2, 3, 4}});
  const sim::BootOutcome outcome = RunAsModule([](Services services) {
    current->use->call(services, current->place->at(services));
  });
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_EQ(outcome.error.rfind(GetParam().use->fault, 0), 0u) << outcome.error;
  EXPECT_NE(outcome.error.find(GetParam().place->problem), std::string::npos) << outcome.error;
  ASSERT_EQ(Events("boot_end").size(), 1u);
  EXPECT_EQ(Events("boot_end")[0]["error"], outcome.error);
}

INSTANTIATE_TEST_SUITE_P(Pointers, BadPointerTest, ::testing::ValuesIn(EveryBadPointer()), test::CaseName());

class ModuleMemoryTest : public test::SimTest {};

// A list is checked as it is walked: the first descriptor lies in the HOB list's memory,
// the second, which the missing end flag asks for, past it.
TEST_F(ModuleMemoryTest, DescriptorList_RunningOutOfItsMemoryIsAFaultAtTheDescriptorPastIt) {
  const sim::BootOutcome outcome = RunAsModule([](Services services) {
    auto *last = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(HobListEnd(services) - sizeof(EFI_PEI_PPI_DESCRIPTOR));
    *last = {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&gBootStateModulePpiGuid), nullptr};
    InstallPpi(last);
  });
  EXPECT_EQ(outcome.how, How::kFault);
  EXPECT_EQ(outcome.error.rfind("InstallPpi: the descriptor list at ", 0), 0u) << outcome.error;
  EXPECT_NE(outcome.error.find("(24 bytes) runs 12 bytes past the end of the HOB list"), std::string::npos)
      << outcome.error;
}

// What peisim hands the module it may hand back: the descriptors and interfaces of the
// platform's PPIs, the services table, and the HOB list, its stack and its own data.
TEST_F(ModuleMemoryTest, WhatPeisimHandsTheModuleItMayHandBack) {
  EFI_STATUS reinstalled = EFI_NOT_READY, located = EFI_NOT_READY, from_table = EFI_NOT_READY,
             to_hob = EFI_NOT_READY;
  const sim::BootOutcome outcome = RunAsModule([&](Services services) {
    EFI_PEI_PPI_DESCRIPTOR *cmos = nullptr;
    VOID *ppi = nullptr;
    LocatePpi(&gCmosAccessPpiGuid, 0, &cmos, &ppi);
    reinstalled = InstallPpi(cmos);  // the platform's descriptor, installed once more
    located = LocatePpi(cmos->Guid, 1, nullptr, &ppi);
    // The services table as a GUID to look for: readable, so merely not found.
    from_table = LocatePpi(reinterpret_cast<const EFI_GUID *>(*services), 0, nullptr, &ppi);
    to_hob = GetBootMode(reinterpret_cast<EFI_BOOT_MODE *>(HobListEnd(services) - sizeof(EFI_BOOT_MODE)));
  });
  EXPECT_EQ(outcome.how, How::kCompleted) << outcome.error;
  EXPECT_EQ(reinstalled, EFI_SUCCESS);
  EXPECT_EQ(located, EFI_SUCCESS);
  EXPECT_EQ(from_table, EFI_NOT_FOUND);
  EXPECT_EQ(to_hob, EFI_SUCCESS);
}

// The regions themselves, added out of order between lookups: a lookup remembers where
// it found the last regions, and a region added before them moves them.
TEST(ModuleMemoryRegions, ModuleMemory_LookupsStayRightAsRegionsAreAddedBeforeOthers) {
  using Access = sim::ModuleMemory::Access;
  static uint8_t block[64];
  sim::ModuleMemory memory;
  memory.Add(block + 32, 16, Access::kWrite, "high");
  EXPECT_TRUE(memory.Holds(block + 40, 8, Access::kWrite));
  memory.Add(block, 16, Access::kRead, "low");
  EXPECT_TRUE(memory.Holds(block + 4, 4, Access::kRead));
  memory.Add(block + 16, 8, Access::kWrite, "middle");
  memory.Add(block + 34, 4, Access::kRead, "within high");  // held already: no region of its own

  struct Lookup {
    size_t offset, size;
    Access access;
    bool held;
    const char *problem;  // when not held
  };
  const Lookup lookups[] = {
      {40, 8, Access::kWrite, true, ""},
      {4, 4, Access::kRead, true, ""},
      {44, 8, Access::kWrite, false, "runs 4 bytes past the end of high"},
      {20, 4, Access::kWrite, true, ""},
      {0, 4, Access::kWrite, false, "lies in low, which is read-only"},
      {24, 1, Access::kRead, false, "is not in memory the module may hand over"},
      {36, 1, Access::kWrite, true, ""},
      {12, 8, Access::kRead, false, "runs 4 bytes past the end of low"},
  };
  for (const Lookup &lookup : lookups) {
    SCOPED_TRACE(lookup.offset);
    EXPECT_EQ(memory.Holds(block + lookup.offset, lookup.size, lookup.access), lookup.held);
    if (!lookup.held) EXPECT_EQ(memory.Problem(block + lookup.offset, lookup.size, lookup.access), lookup.problem);
  }
}

// The module's stack, tested by its bounds first: the part below the floor (peisim's own
// frames while it serves a call) is refused wherever the floor stands at each check, and a
// list of regions kept before the stack was added does not hold it once restored.
TEST(ModuleMemoryRegions, ModuleMemory_TheStackIsHeldAboveItsFloorAsItMoves) {
  using Access = sim::ModuleMemory::Access;
  static uint8_t stack[256], data[16];
  sim::ModuleMemory memory;
  memory.Add(data, sizeof data, Access::kRead, "data");
  sim::ModuleMemory::Kept without_stack;
  memory.Keep(without_stack);
  uintptr_t floor = 0;
  memory.AddStack(stack, sizeof stack, &floor);
  sim::ModuleMemory::Kept with_stack;
  memory.Keep(with_stack);

  struct Check {
    size_t floor;  // from the stack's start; 0 for none
    size_t offset, size;
    bool held;
    const char *problem;  // when not held
  };
  const Check checks[] = {
      {0, 0, 4, true, ""},
      {128, 192, 8, true, ""},
      {128, 64, 4, false, "lies below the module's stack pointer, in peisim's own frames"},
      {128, 128, 4, true, ""},
      {128, 252, 8, false, "runs 4 bytes past the end of the module's stack"},
      {32, 64, 4, true, ""},  // the floor went down: what lay below it is the module's again
      {200, 64, 4, false, "lies below the module's stack pointer, in peisim's own frames"},
      {0, 64, 4, true, ""},
  };
  for (const Check &check : checks) {
    SCOPED_TRACE(::testing::Message() << "floor " << check.floor << ", offset " << check.offset);
    floor = check.floor ? reinterpret_cast<uintptr_t>(stack + check.floor) : 0;
    EXPECT_TRUE(memory.Holds(data, 4, Access::kRead));  // another region between the stack's checks
    EXPECT_EQ(memory.Holds(stack + check.offset, check.size, Access::kWrite), check.held);
    if (!check.held) EXPECT_EQ(memory.Problem(stack + check.offset, check.size, Access::kWrite), check.problem);
  }

  floor = 0;
  memory.Restore(without_stack);
  EXPECT_FALSE(memory.Holds(stack + 8, 4, Access::kWrite));
  EXPECT_EQ(memory.Problem(stack + 8, 4, Access::kWrite), "is not in memory the module may hand over");
  memory.Restore(with_stack);
  EXPECT_TRUE(memory.Holds(stack + 8, 4, Access::kWrite));
}

}  // namespace
