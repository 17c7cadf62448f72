// Which keys the machine can hold: four printable ASCII characters, each byte checked on its
// own wherever it stands in the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sim/state/KeyName.h"

namespace {

struct ByteCase {
  const char *name;
  uint8_t byte;
  bool printable;
};

const ByteCase kBytes[] = {
    {"Nul", 0x00, false},   {"LastControl", 0x1F, false}, {"Space", 0x20, true},
    {"Letter", 0x41, true}, {"Tilde", 0x7E, true},        {"Delete", 0x7F, false},
    {"High", 0x80, false},  {"AboveSpace", 0xA0, false},  {"All", 0xFF, false},
};

class KeyNameTest : public ::testing::TestWithParam<ByteCase> {};

// The byte in each of the four places, the other three a letter or, to catch a borrow or
// carry that reaches a neighbour, the lowest and highest printable byte.
TEST_P(KeyNameTest, IsKeyName_TakesOnlyPrintableBytesInEveryPlace) {
  const ByteCase &c = GetParam();
  for (const uint8_t others : {uint8_t{0x41}, uint8_t{0x20}, uint8_t{0x7E}}) {
    for (int place = 0; place < 4; ++place) {
      uint32_t key = others * 0x01010101u;
      key = (key & ~(0xFFu << (8 * place))) | uint32_t{c.byte} << (8 * place);
      EXPECT_EQ(sim::IsKeyName(key), c.printable) << std::hex << "key 0x" << key;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bytes, KeyNameTest, ::testing::ValuesIn(kBytes),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
