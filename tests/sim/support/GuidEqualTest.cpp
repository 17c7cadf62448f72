// GUIDs compared as the PPI searches compare them: the first word alone, the rest on a match.
#include <gtest/gtest.h>

#include <cstdint>

#include "sim/support/GuidEqual.h"

namespace {

using sim::operator==;

constexpr EFI_GUID kGuid = {0x8D5A1C2E, 0x3B4F, 0x4C6D, {0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7, 0x08}};

// A difference in any one byte makes them differ, wherever it lies: in the first word,
// which is compared alone, or in the twelve bytes compared after it.
TEST(GuidEqual, GuidsDifferingInAnyOneByteDiffer) {
  for (size_t byte = 0; byte < sizeof(EFI_GUID); ++byte) {
    for (const uint8_t flip : {0x01, 0x80}) {
      EFI_GUID other = kGuid;
      reinterpret_cast<uint8_t *>(&other)[byte] ^= flip;
      SCOPED_TRACE(::testing::Message() << "byte " << byte << " flipped by " << int(flip));
      EXPECT_FALSE(kGuid == other);
      EXPECT_FALSE(other == kGuid);
    }
  }
}

// A GUID equals its copy, the empty GUID included.
TEST(GuidEqual, CopiesAreEqual) {
  const EFI_GUID copy = kGuid;
  EXPECT_TRUE(copy == kGuid);
  EXPECT_TRUE(EFI_GUID{} == EFI_GUID{});
}

}  // namespace
