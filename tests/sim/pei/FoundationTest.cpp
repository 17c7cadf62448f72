// The simulated PEI Foundation: the PPI database, notifications, boot mode and HOBs.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/entry/Guids.h"
#include "module/entry/PeiServicesLib.h"
#include "sim/trace/GuidNames.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;

// PPIs and notifications of a test module; the Foundation keeps pointers to them.
EFI_GUID kPpiX = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
EFI_GUID kPpiY = {0x22222222, 0x2222, 0x2222, {2, 2, 2, 2, 2, 2, 2, 2}};
// Only the addresses of these two are compared; their values are never read here. A callback or a
// LocatePpi result is recognised by which of the two it points to.
int kInterfaceA = 0xA;
int kInterfaceB = 0xB;

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
// Marks the last descriptor of a list. The Foundation gets no count, so each array below sets it
// on its final entry; without it a walk would run past the array.
constexpr UINTN kLast = EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
constexpr UINTN kCallback = EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK;

// X always comes with interface A here and Y with B, so the pointer a test gets back shows which
// descriptor it came from.
const EFI_PEI_PPI_DESCRIPTOR kXThenY[] = {{kPpi, &kPpiX, &kInterfaceA}, {kPpi | kLast, &kPpiY, &kInterfaceB}};
// The reverse of the order in kHearXThenY, which lets a test tell the order of the notify list
// from the order of the installed list.
const EFI_PEI_PPI_DESCRIPTOR kYThenX[] = {{kPpi, &kPpiY, &kInterfaceB}, {kPpi | kLast, &kPpiX, &kInterfaceA}};
// A second instance of X with the other interface: HearX logs it as X:B where the instance of
// kXThenY gives X:A.
const EFI_PEI_PPI_DESCRIPTOR kXAgain[] = {{kPpi | kLast, &kPpiX, &kInterfaceB}};
const EFI_PEI_PPI_DESCRIPTOR kY[] = {{kPpi | kLast, &kPpiY, &kInterfaceB}};
// The first descriptor is valid and the second carries only the terminating flag, so a list
// checked one entry at a time would leave X installed.
const EFI_PEI_PPI_DESCRIPTOR kSecondLacksFlag[] = {{kPpi, &kPpiX, &kInterfaceA}, {kLast, &kPpiY, &kInterfaceB}};

// The callbacks are plain function pointers and cannot capture a test's locals, so they log here,
// in the order they run.
std::vector<std::string> g_heard;

// Tells the instances apart by address: A is matched exactly, and any other interface is logged as
// B.
EFI_STATUS EFIAPI HearX(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *ppi) {
  g_heard.push_back(std::string("X:") + (ppi == &kInterfaceA ? "A" : "B"));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI HearY(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  g_heard.push_back("Y");
  return EFI_SUCCESS;
}

// Installs Y from inside the notification for X.
EFI_STATUS EFIAPI HearXAndInstallY(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  // The entries before and after the nested InstallPpi bracket whatever that call dispatches, so
  // the log shows whether it ran inside the call or later.
  g_heard.push_back("X, installing Y");
  InstallPpi(kY);
  g_heard.push_back("X done");
  return EFI_SUCCESS;
}

const EFI_PEI_NOTIFY_DESCRIPTOR kHearXThenY[] = {{kCallback, &kPpiX, HearX}, {kCallback | kLast, &kPpiY, HearY}};
const EFI_PEI_NOTIFY_DESCRIPTOR kHearY[] = {{kCallback | kLast, &kPpiY, HearY}};
const EFI_PEI_NOTIFY_DESCRIPTOR kHearXInstallingY[] = {{kCallback | kLast, &kPpiX, HearXAndInstallY}};
// The counterpart of kSecondLacksFlag for notifications: a valid first entry, then one without the
// callback flag.
const EFI_PEI_NOTIFY_DESCRIPTOR kNotACallback[] = {{kCallback, &kPpiX, HearX}, {kLast, &kPpiY, HearY}};

class FoundationTest : public SimTest {
 protected:
  // The log is a global and outlives a test, so without this one test's entries would show up in
  // the next.
  void SetUp() override { g_heard.clear(); }
};

// The descriptors are checked as a whole before the first is installed: the valid X at the head of
// the list can't be located afterwards, and the final state lists no PPI.
TEST_F(FoundationTest, InstallPpi_InstallsNothingWhenADescriptorLacksThePpiFlag) {
  EFI_STATUS installed = 0, located = 0;
  VOID *ppi = nullptr;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    installed = InstallPpi(kSecondLacksFlag);
    located = LocatePpi(&kPpiX, 0, nullptr, &ppi);
  });
  EXPECT_EQ(installed, EFI_INVALID_PARAMETER);
  EXPECT_EQ(located, EFI_NOT_FOUND);
  EXPECT_TRUE(FinalState()["installed"].empty());
}

// Instance numbers count the descriptors of one GUID only, across separate InstallPpi calls. X
// from kXThenY is instance 0 and X from kXAgain is instance 1; the Y between them doesn't count,
// so instance 2 is missing.
TEST_F(FoundationTest, LocatePpi_FindsInstancesInInstallOrder) {
  VOID *first = nullptr, *second = nullptr, *third = nullptr;
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  EFI_STATUS missing = 0;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    InstallPpi(kXThenY);
    InstallPpi(kXAgain);
    LocatePpi(&kPpiX, 0, &descriptor, &first);
    LocatePpi(&kPpiX, 1, nullptr, &second);
    missing = LocatePpi(&kPpiX, 2, nullptr, &third);
  });
  EXPECT_EQ(first, &kInterfaceA);
  // LocatePpi returns the address of the module's own descriptor, not of a copy.
  EXPECT_EQ(descriptor, &kXThenY[0]);
  EXPECT_EQ(second, &kInterfaceB);
  EXPECT_EQ(missing, EFI_NOT_FOUND);
  EXPECT_EQ(third, nullptr);
}

// Y is installed first but X is heard first, because the walk goes through the notify list and
// looks for matches among the new PPIs.
TEST_F(FoundationTest, InstallPpi_NotifiesInNotifyListOrderForEachNewPpi) {
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    NotifyPpi(kHearXThenY);
    // The notifications must be registered before this call; otherwise nothing would be heard at
    // install time.
    InstallPpi(kYThenX);
  });
  EXPECT_EQ(g_heard, (std::vector<std::string>{"X:A", "Y"}));
  // Notifications come before the InstallPpi event that caused them.
  const auto calls = Calls();
  // The event names the GUIDs in the order of the installed list, Y then X, although the callbacks
  // ran the other way round.
  const auto install = std::find(calls.begin(), calls.end(),
                                 "InstallPpi 22222222-2222-2222-0202-020202020202 11111111-1111-1111-0101-010101010101");
  // Stops the test before the next line steps back from an iterator that found nothing.
  ASSERT_NE(install, calls.end());
  // Y is the last notification to run, so its return is the event directly before the install.
  EXPECT_EQ(*(install - 1), "notify_return 22222222-2222-2222-0202-020202020202");
}

// The trace names every GUID of a list, however long, in the list's order.
TEST_F(FoundationTest, InstallPpiAndNotifyPpi_TraceEveryGuidOfALongList) {
  // Six entries alternate X, Y, X, Y, X, Y, so a trace that shortened the list or dropped repeated
  // GUIDs would not match.
  constexpr size_t kLength = 6;
  EFI_PEI_PPI_DESCRIPTOR ppis[kLength];
  EFI_PEI_NOTIFY_DESCRIPTOR notifies[kLength];
  std::string names;
  for (size_t i = 0; i < kLength; ++i) {
    EFI_GUID *guid = i % 2 ? &kPpiY : &kPpiX;
    // Only the entry at index 5 gets the terminating flag, since 5 + 1 equals kLength.
    ppis[i] = {kPpi | (i + 1 == kLength ? kLast : 0), guid, &kInterfaceA};
    notifies[i] = {kCallback | (i + 1 == kLength ? kLast : 0), guid, HearY};
    // Each name brings its own leading space, so the event name can be put directly in front of
    // the whole string.
    names += " " + sim::GuidName(*guid);
  }
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    NotifyPpi(notifies);
    InstallPpi(ppis);
  });
  const auto calls = Calls();
  // The search compares whole strings, so an extra or a missing GUID fails it.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NotifyPpi" + names), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "InstallPpi" + names), calls.end());
}

// The notify list is again the outer order: its X entry hears both instances, A then B in install
// order, before its Y entry hears anything, although Y was installed before the second X.
TEST_F(FoundationTest, NotifyPpi_CallsBackAtOnceForEveryInstanceAlreadyInstalled) {
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    InstallPpi(kXThenY);
    InstallPpi(kXAgain);
    NotifyPpi(kHearXThenY);
  });
  EXPECT_EQ(g_heard, (std::vector<std::string>{"X:A", "X:B", "Y"}));
}

// Installing X runs HearXAndInstallY, whose own InstallPpi calls HearY before it returns. Were
// nested notifications queued, Y would come after "X done" in the log.
TEST_F(FoundationTest, InstallPpi_InsideANotificationDispatchesItsOwnNotificationsOnTheSpot) {
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    NotifyPpi(kHearY);
    NotifyPpi(kHearXInstallingY);
    InstallPpi(kXAgain);
  });
  EXPECT_EQ(g_heard, (std::vector<std::string>{"X, installing Y", "Y", "X done"}));
}

// A list whose first callback changes what the second names, while the list is registered.
EFI_PEI_NOTIFY_DESCRIPTOR g_retargeted[2];

EFI_STATUS EFIAPI HearXAndRetargetTheNext(EFI_PEI_SERVICES **, EFI_PEI_NOTIFY_DESCRIPTOR *, VOID *) {
  g_heard.push_back("X, retargeting");
  // Writes straight into the registered array. This reaches the Foundation because it works from
  // the module's descriptors rather than from a copy.
  g_retargeted[1].Guid = &kPpiX;
  return EFI_SUCCESS;
}

// What the rest of a list names is read again once a callback of the list has run: the
// second notification, retargeted from Y to X by the first, hears X.
TEST_F(FoundationTest, NotifyPpi_MatchesTheRestOfItsListAsACallbackLeftIt) {
  g_retargeted[0] = {kCallback, &kPpiX, HearXAndRetargetTheNext};
  g_retargeted[1] = {kCallback | kLast, &kPpiY, HearX};
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    // X and Y are installed first, so NotifyPpi calls back at once and the change happens while it
    // is still walking the list.
    InstallPpi(kXThenY);
    NotifyPpi(g_retargeted);
  });
  // Had the second entry still matched Y, HearX would have received interface B and logged X:B.
  EXPECT_EQ(g_heard, (std::vector<std::string>{"X, retargeting", "X:A"}));
}

TEST_F(FoundationTest, NotifyPpi_RegistersNothingWhenADescriptorIsNotANotification) {
  EFI_STATUS status = 0;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    status = NotifyPpi(kNotACallback);
    // Installs both GUIDs, so even a half-registered list, with only its valid X entry, would be
    // heard.
    InstallPpi(kXThenY);
  });
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_TRUE(g_heard.empty());
}

TEST_F(FoundationTest, BootMode_StartsAsThePlatformSetItAndChangesBetweenHandlers) {
  using Kind = sim::SequenceItem::Kind;
  plan.boot_mode = BOOT_ON_S4_RESUME;
  // The module's handler runs at the dispatch step, and the S3 mode is set after it. The final
  // state therefore shows neither the S4 mode of the start nor the recovery mode the module set.
  plan.sequence = {{Kind::kDispatch}, {Kind::kSetBootMode, BOOT_ON_S3_RESUME}};
  EFI_BOOT_MODE seen = 0;
  EFI_STATUS null_status = 0;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    GetBootMode(&seen);
    null_status = GetBootMode(nullptr);
    SetBootMode(BOOT_IN_RECOVERY_MODE);
  });
  EXPECT_EQ(seen, BOOT_ON_S4_RESUME);
  EXPECT_EQ(null_status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(FinalState()["boot_mode"], BOOT_ON_S3_RESUME);  // another module set it after
}

// HOB lengths are multiples of 8: a request for 25 bytes becomes 32, and the end marker follows 32
// bytes after the new HOB. The trace keeps the 25 that was asked for.
TEST_F(FoundationTest, CreateHob_RoundsTheLengthAndFillsInTheHeader) {
  // The HOB list lives as long as the boot: the headers are read inside it.
  EFI_STATUS status = EFI_NOT_READY;
  EFI_HOB_GENERIC_HEADER header{}, end{};
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    VOID *hob = nullptr;
    status = CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 25, &hob);
    // On failure hob may still be null, so nothing is read through it; the assertion after the
    // boot reports the status.
    if (status != EFI_SUCCESS) return;
    std::memcpy(&header, hob, sizeof header);
    std::memcpy(&end, static_cast<const uint8_t *>(hob) + 32, sizeof end);
  });
  ASSERT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(header.HobLength, 32);
  EXPECT_EQ(header.Reserved, 0u);
  EXPECT_EQ(end.HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  EXPECT_EQ(Events("CreateHob")[0]["length"], 25);
}

TEST_F(FoundationTest, CreateHob_RunsOutOfResourcesAndKeepsTheListWhole) {
  std::vector<EFI_STATUS> statuses;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    VOID *hob = nullptr;
    // Runs until the first failure. The cap of 100 only ends the loop if CreateHob never fails.
    for (EFI_STATUS status = EFI_SUCCESS; status == EFI_SUCCESS && statuses.size() < 100;) {
      status = CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x1000, &hob);
      statuses.push_back(status);
    }
  });
  ASSERT_GT(statuses.size(), 1u);
  EXPECT_EQ(statuses.back(), EFI_OUT_OF_RESOURCES);
  // The last status is the failure and each one before it is a success, so the list must hold one
  // HOB fewer than there were calls.
  EXPECT_EQ(FinalState()["hobs"].size(), statuses.size() - 1);
}

// HOB lists the module broke: peisim's walks stay inside the list's memory and end the
// boot as a fault instead of hanging or reading past it.
struct BrokenList {
  const char *name;
  // Receives the HOB the module has just created and the PHIT at the head of the list, and damages
  // one of them in place.
  void (*spoil)(EFI_HOB_GENERIC_HEADER *created, EFI_HOB_HANDOFF_INFO_TABLE *phit);
  bool create_again;  // the module calls CreateHob once more after spoiling the list
  // A part of the expected error is enough, since the test searches for it inside the outcome's
  // text.
  const char *error;
};

// The created HOB directly follows the 56-byte PHIT, hence offset 0x38 in the first error. The
// length 0xFFF8 is a multiple of 8, so it is bad for its reach alone: 56 + 65528 passes the 65536
// bytes of the list's memory.
const BrokenList kBrokenLists[] = {
    {"ZeroLength", [](EFI_HOB_GENERIC_HEADER *hob, EFI_HOB_HANDOFF_INFO_TABLE *) { hob->HobLength = 0; }, false,
     "broken HOB list at the end of the boot: the HOB at offset 0x38 (type 0x0004) has the bad length 0"},
    {"LengthPastTheEnd",
     [](EFI_HOB_GENERIC_HEADER *hob, EFI_HOB_HANDOFF_INFO_TABLE *) { hob->HobLength = 0xFFF8; }, false,
     "has the bad length 65528"},
    {"NoEndMarker",
     [](EFI_HOB_GENERIC_HEADER *hob, EFI_HOB_HANDOFF_INFO_TABLE *phit) {
       auto *end = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(phit->EfiMemoryTop));
       // Fills everything from the created HOB to the top with well-formed 8-byte HOBs,
       // overwriting the end marker. Each step of a walk is valid, and only the top of the memory
       // can stop it.
       for (auto *at = reinterpret_cast<uint8_t *>(hob); at < end; at += 8) {
         *reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(at) = {EFI_HOB_TYPE_UNUSED, 8, 0};
       }
     },
     false, "the HOB list has no end-of-list HOB in its memory"},
    {"EndOfListMovedAway",
     [](EFI_HOB_GENERIC_HEADER *, EFI_HOB_HANDOFF_INFO_TABLE *phit) { phit->EfiEndOfHobList = 0x10; }, true,
     "CreateHob on a broken HOB list: the PHIT's EfiEndOfHobList 0x10 is not in the HOB list's memory"},
    // Where the end marker would wrap past 2^64 into the list's memory.
    {"EndOfListAtTheTopOfMemory",
     [](EFI_HOB_GENERIC_HEADER *, EFI_HOB_HANDOFF_INFO_TABLE *phit) { phit->EfiEndOfHobList = ~UINT64{7}; }, true,
     "CreateHob on a broken HOB list: the PHIT's EfiEndOfHobList 0xfffffffffffffff8 is not in the HOB list's memory"},
};

class BrokenListTest : public FoundationTest, public ::testing::WithParamInterface<BrokenList> {};

TEST_P(BrokenListTest, HobList_BrokenByTheModuleEndsTheBootAsAFault) {
  // Static, so the module's lambda can use it without a capture. It is assigned anew on each run
  // because a static initialiser would keep the first case.
  static const BrokenList *current;
  current = &GetParam();
  const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
    VOID *list = nullptr, *hob = nullptr;
    (*services)->GetHobList(services, &list);
    CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, &hob);
    current->spoil(static_cast<EFI_HOB_GENERIC_HEADER *>(hob), static_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(list));
    // Two cases move only the PHIT's end pointer, which CreateHob uses to find where to append, so
    // a second call has to run into it.
    if (current->create_again) CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 24, &hob);
  });
  EXPECT_EQ(outcome.how, sim::BootOutcome::How::kFault);
  EXPECT_NE(outcome.error.find(GetParam().error), std::string::npos) << outcome.error;
  // A fault still closes the trace with exactly one boot_end event, carrying the same error as the
  // outcome.
  ASSERT_EQ(Events("boot_end").size(), 1u);
  EXPECT_EQ(Events("boot_end")[0]["error"], outcome.error);
}

INSTANTIATE_TEST_SUITE_P(Lists, BrokenListTest, ::testing::ValuesIn(kBrokenLists), test::CaseName());

// An image may place descriptors, GUIDs and output arguments at any address: the
// Foundation reads and writes them without assuming their alignment (the sanitizer build
// checks that no access assumes it).
TEST_F(FoundationTest, Descriptors_AtOddAddressesAreReadAndWrittenAsAnyOther) {
  // The 8-byte alignment of the buffer is what makes the offsets below reliably misaligned.
  alignas(8) static uint8_t memory[256];
  auto *descriptors = reinterpret_cast<EFI_PEI_PPI_DESCRIPTOR *>(memory + 1);
  // Twice the descriptor size is even, so adding 3 gives an odd address whatever that size is.
  auto *guid = reinterpret_cast<EFI_GUID *>(memory + 2 * sizeof(EFI_PEI_PPI_DESCRIPTOR) + 3);
  auto *found = reinterpret_cast<VOID **>(memory + 2 * sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(EFI_GUID) + 5);
  auto *mode = reinterpret_cast<EFI_BOOT_MODE *>(memory + 2 * sizeof(EFI_PEI_PPI_DESCRIPTOR) + sizeof(EFI_GUID) + 11);
  // Copied as bytes, because assigning through the misaligned pointer would itself assume
  // alignment.
  std::memcpy(static_cast<void *>(descriptors), kXThenY, sizeof kXThenY);
  std::memcpy(static_cast<void *>(guid), &kPpiY, sizeof kPpiY);
  EFI_STATUS installed = EFI_NOT_READY, located = EFI_NOT_READY, got_mode = EFI_NOT_READY;
  RunAsModule([&](CONST EFI_PEI_SERVICES **services) {
    installed = InstallPpi(descriptors);
    located = (*services)->LocatePpi(services, guid, 0, nullptr, found);
    got_mode = (*services)->GetBootMode(services, mode);
  });
  EXPECT_EQ(installed, EFI_SUCCESS);
  EXPECT_EQ(located, EFI_SUCCESS);
  VOID *interface = nullptr;
  std::memcpy(&interface, static_cast<void *>(found), sizeof interface);
  EXPECT_EQ(interface, &kInterfaceB);
  EXPECT_EQ(got_mode, EFI_SUCCESS);
  EXPECT_EQ(Events("LocatePpi")[0]["guid"], sim::GuidName(kPpiY));
}

// A service that peisim doesn't provide stops the boot with an error naming it, rather than
// returning a status the module might ignore.
TEST_F(FoundationTest, UnusedService_EndsTheBootAsAFault) {
  const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
    (*services)->AllocatePool(services);
  });
  EXPECT_EQ(outcome.how, sim::BootOutcome::How::kFault);
  EXPECT_NE(outcome.error.find("AllocatePool"), std::string::npos);
}

TEST_F(FoundationTest, Service_CalledWithAnotherServicesPointerIsAFault) {
  const sim::BootOutcome outcome = RunAsModule([](CONST EFI_PEI_SERVICES **services) {
    // The copy points to the same service table, but its own address differs from the pointer the
    // module was given, and that address is what the service checks.
    CONST EFI_PEI_SERVICES *copy = *services;
    EFI_BOOT_MODE mode;
    copy->GetBootMode(&copy, &mode);
  });
  EXPECT_EQ(outcome.how, sim::BootOutcome::How::kFault);
  EXPECT_NE(outcome.error.find("GetBootMode called with services pointer"), std::string::npos);
}

}  // namespace
