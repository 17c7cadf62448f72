// The simulated PEI Foundation: the PPI database, notifications, boot mode and HOBs.
#include <gtest/gtest.h>

#include "module/entry/PeiServicesLib.h"
#include "tests/support/SimFixture.h"

namespace {

using test::SimTest;

class FoundationTest : public SimTest {};

// HOB lengths are multiples of eight, so a request for 25 bytes gives a header that says 32.
TEST_F(FoundationTest, CreateHob_RoundsTheLengthAndFillsInTheHeader) {
  EFI_STATUS status = EFI_NOT_READY;
  VOID *hob = nullptr;
  RunAsModule([&](CONST EFI_PEI_SERVICES **) { status = CreateHob(EFI_HOB_TYPE_GUID_EXTENSION, 25, &hob); });
  ASSERT_EQ(status, EFI_SUCCESS);
  const auto *header = static_cast<const EFI_HOB_GENERIC_HEADER *>(hob);
  EXPECT_EQ(header->HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(header->HobLength, 32);
  // The event log keeps the length as requested, before rounding; the helper tests rely on that.
  EXPECT_EQ(Events("CreateHob")[0]["length"], 25);
}

}  // namespace
