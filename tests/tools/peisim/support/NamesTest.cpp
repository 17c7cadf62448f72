// The names and numbers the report and the messages write.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "tools/peisim/support/Names.h"

namespace {

// Hex writes what printf's "0x%0*llX" writes, for values of every length and widths below,
// at and above them.
TEST(Names, HexWritesWhatPrintfWrites) {
  const uint64_t kValues[] = {0, 1, 0xA, 0xAC, 0x100, 0xFED1F410, 0xFFFFFFFF, 0x123456789ABCDEF0, UINT64_MAX};
  for (const uint64_t value : kValues) {
    for (const int digits : {0, 1, 2, 4, 8, 16, 20}) {
      char expected[32];
      std::snprintf(expected, sizeof expected, "0x%0*llX", digits, static_cast<unsigned long long>(value));
      EXPECT_EQ(peisim::Hex(value, digits), expected) << value << " in " << digits << " digits";
    }
  }
}

}  // namespace
