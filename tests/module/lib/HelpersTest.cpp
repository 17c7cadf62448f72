// The module's memory, string and HOB helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "module/entry/Guids.h"
#include "module/lib/HobLib.h"
#include "module/lib/MemoryLib.h"
#include "module/lib/StringLib.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;

// Offsets and length within a 32-byte buffer; offset plus length must not pass 32 for either end.
struct OverlapCase {
  size_t destination;
  size_t source;
  size_t length;
};

class CopyBytesTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(CopyBytesTest, CopyBytes_EndsAsIfCopiedThroughASeparateBuffer) {
  const OverlapCase &c = GetParam();
  std::vector<uint8_t> memory(32);
  // Values 1 to 32 are all different, so a byte that was overwritten too early or landed in the
  // wrong place shows up.
  std::iota(memory.begin(), memory.end(), 1);
  std::vector<uint8_t> expected = memory;
  // The reference result goes through a second buffer, which makes the order of copying
  // irrelevant.
  std::vector<uint8_t> through(memory.begin() + c.source, memory.begin() + c.source + c.length);
  std::copy(through.begin(), through.end(), expected.begin() + c.destination);

  VOID *result = CopyBytes(memory.data() + c.destination, memory.data() + c.source, c.length);
  EXPECT_EQ(result, memory.data() + c.destination);
  // Compares the whole buffer, so a write outside the destination range fails as well.
  EXPECT_EQ(memory, expected);
}

// With destination 1 and source 0, a plain forward copy would overwrite byte 1 before reading it
// and spread the first value over the range. Destination 0 and source 1 is the mirror image, which
// a backward copy would spoil.
INSTANTIATE_TEST_SUITE_P(Overlaps, CopyBytesTest,
                         ::testing::Values(OverlapCase{1, 0, 20},   // destination above: backward
                                           OverlapCase{0, 1, 20},   // destination below: forward
                                           OverlapCase{10, 0, 8},   // disjoint
                                           OverlapCase{5, 5, 10},   // same place
                                           OverlapCase{3, 9, 0}));  // nothing

TEST(GuidHelpersTest, GuidsMatch_ComparesBothHalves) {
  EFI_GUID a = gCmosAccessPpiGuid;
  EXPECT_TRUE(GuidsMatch(&a, &gCmosAccessPpiGuid));
  // First and last byte of each eight-byte half: 0 and 7, then 8 and 15. A comparison that skipped
  // either half would miss two of them.
  for (size_t byte : {0u, 7u, 8u, 15u}) {
    EFI_GUID b = a;
    // Flips a single bit, the smallest difference two GUIDs can have.
    reinterpret_cast<uint8_t *>(&b)[byte] ^= 0x01;
    EXPECT_FALSE(GuidsMatch(&a, &b)) << "byte " << byte;
  }
}

TEST(GuidHelpersTest, CopyGuidValue_CopiesToAndFromUnalignedAddresses) {
  uint8_t buffer[40] = {};
  // An offset of 3 is not aligned for any field wider than a byte, so the copy must not depend on
  // aligned access.
  auto *unaligned = reinterpret_cast<EFI_GUID *>(buffer + 3);
  EXPECT_EQ(CopyGuidValue(unaligned, &gInputFlagHobGuid), unaligned);
  EXPECT_EQ(std::memcmp(buffer + 3, &gInputFlagHobGuid, sizeof(EFI_GUID)), 0);
  EFI_GUID back{};
  CopyGuidValue(&back, unaligned);
  EXPECT_TRUE(GuidsMatch(&back, &gInputFlagHobGuid));
}

// Length counts characters and size counts bytes with the terminator: "Modern" has 6, so its size
// is (6 + 1) x 2 = 14.
TEST(StringHelpersTest, Utf16Size_CountsTheTerminator) {
  EXPECT_EQ(Utf16Length(u""), 0u);
  EXPECT_EQ(Utf16Size(u""), 2u);
  EXPECT_EQ(Utf16Length(u"Modern"), 6u);
  EXPECT_EQ(Utf16Size(u"Modern"), 14u);
}

class HobHelpersTest : public SimTest {
 protected:
  static sim::InputHob Hob(const EFI_GUID &guid, sim::Bytes data) { return {guid, std::move(data)}; }
};

TEST_F(HobHelpersTest, FindGuidHob_ReturnsTheFirstWithThatNameSkippingOthers) {
  // One HOB with another name comes first and two share the wanted name, so both skipping and
  // stopping at the first match are tested.
  plan.hobs = {Hob(gBootFlagHobGuid, {0x10}), Hob(gInputFlagHobGuid, {0x21}),
               Hob(gInputFlagHobGuid, {0x22})};
  // The HOB list lives as long as the boot: what the test checks is read inside it.
  int found_data = -1;
  // Starts out non-null, so the null checked at the end can only have come from the search.
  const VOID *missing = reinterpret_cast<const VOID *>(1);
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    const auto *found = static_cast<const uint8_t *>(FindGuidHob(&gInputFlagHobGuid));
    // A found HOB is returned at its header; the data starts right after the header and the name.
    if (found != nullptr) found_data = found[sizeof(EFI_HOB_GUID_TYPE)];
    missing = FindGuidHob(&gDescriptorOverrideHobGuid);
  });
  EXPECT_EQ(found_data, 0x21);
  EXPECT_EQ(missing, nullptr);
}

TEST_F(HobHelpersTest, NextHobOfType_FindsNothingFromTheEndOfTheList) {
  std::vector<VOID *> found;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    const auto *phit = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE *>(HobListStart());
    // The handoff HOB at the start of the list records the address where the list ends.
    const VOID *end = reinterpret_cast<const VOID *>(static_cast<uintptr_t>(phit->EfiEndOfHobList));
    // Starting at the end marker must give null even for the marker's own type, because the search
    // does not report the end of the list as a match.
    for (UINT16 type : {EFI_HOB_TYPE_HANDOFF, EFI_HOB_TYPE_GUID_EXTENSION, EFI_HOB_TYPE_END_OF_HOB_LIST}) {
      found.push_back(NextHobOfType(type, end));
    }
    // The same rule from the start of the list: walking all of it for the end type also yields
    // null.
    found.push_back(NextHobOfType(EFI_HOB_TYPE_END_OF_HOB_LIST, phit));
  });
  EXPECT_EQ(found, std::vector<VOID *>(4, nullptr));
}

TEST_F(HobHelpersTest, PublishGuidHob_ReturnsTheDataAreaOfANamedHob) {
  const UINT32 value = 0x04030201;
  bool published = false;
  EFI_HOB_GUID_TYPE hob{};
  UINT32 data = 0;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) {
    const auto *at = static_cast<const uint8_t *>(PublishGuidHob(&gDescriptorOverrideHobGuid, &value, sizeof value));
    published = at != nullptr;
    if (!published) return;
    // The returned pointer is to the data, so the header lies directly in front of it. It is
    // copied out during the run, while the HOB list still exists.
    std::memcpy(&hob, at - sizeof hob, sizeof hob);
    std::memcpy(&data, at, sizeof data);
  });
  ASSERT_TRUE(published);
  EXPECT_EQ(hob.Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_TRUE(GuidsMatch(&hob.Name, &gDescriptorOverrideHobGuid));
  EXPECT_EQ(data, value);
  ASSERT_EQ(FinalState()["hobs"].size(), 1u);
  // The value is stored little-endian, so 0x04030201 reads as 01 02 03 04. Only the first eight
  // hex digits are compared, because the HOB can be longer than header plus data through rounding.
  EXPECT_EQ(FinalState()["hobs"][0]["data"].get<std::string>().substr(0, 8), "01020304");
}

TEST_F(HobHelpersTest, ReserveGuidHob_RefusesDataThatCannotFitAHobLength) {
  VOID *data = reinterpret_cast<VOID *>(1);
  // The GUID HOB header takes 24 bytes, so this request comes to 0xFFFF + 1, one more than the
  // 16-bit length field can hold.
  RunAsModule([&](CONST EFI_PEI_SERVICES **) { data = ReserveGuidHob(&gBootFlagHobGuid, 0xFFFF - 23); });
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(Events("CreateHob").empty());  // refused before asking the Foundation
}

TEST_F(HobHelpersTest, ReserveGuidHob_AsksForTheLargestLengthAHobCanHave) {
  // One byte less than the refused size: 0xFFFF - 24 + 24 is exactly 0xFFFF. The test looks at the
  // length requested, not at whether the HOB was created.
  RunAsModule([&](CONST EFI_PEI_SERVICES **) { ReserveGuidHob(&gBootFlagHobGuid, 0xFFFF - 24); });
  const std::vector<test::Json> asked = Events("CreateHob");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["type"], EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(asked[0]["length"], 0xFFFF);
}

// A failed creation has to reach the caller as null, before any data is copied. The pointer starts
// non-null so that the result is known to come from the call.
TEST_F(HobHelpersTest, PublishGuidHob_ReturnsNullWhenTheHobCannotBeCreated) {
  plan.fail = {{.call = sim::EventKind::kCreateHob, .status = EFI_OUT_OF_RESOURCES}};
  const UINT8 flag = 1;
  VOID *data = reinterpret_cast<VOID *>(1);
  RunAsModule([&](CONST EFI_PEI_SERVICES **) { data = PublishGuidHob(&gBootFlagHobGuid, &flag, 1); });
  EXPECT_EQ(data, nullptr);
  EXPECT_TRUE(FinalState()["hobs"].empty());
}

}  // namespace
