// Variable names as the trace and the state file write them: UTF-16 in, UTF-8 out.
#include <gtest/gtest.h>

#include <string>

#include "sim/support/Bytes.h"

namespace {

struct NameCase {
  std::u16string utf16;
  std::string utf8;
};

// ASCII names take a path of their own; every other length of UTF-8 goes through the other.
TEST(Bytes, Utf16ToUtf8WritesEveryLengthOfCharacter) {
  const NameCase kCases[] = {
      {u"", ""},
      {u"BootOrder", "BootOrder"},
      {u"\u007F", "\x7F"},
      {u"Caf\u00E9", "Caf\xC3\xA9"},
      {u"\u20AC1", "\xE2\x82\xAC" "1"},
      {u"a\U0001F600b", "a\xF0\x9F\x98\x80" "b"},
  };
  for (const NameCase &c : kCases) EXPECT_EQ(sim::Utf16ToUtf8(c.utf16), c.utf8);
}

}  // namespace
