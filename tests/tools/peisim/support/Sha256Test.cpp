// SHA-256 against the published test vectors, including lengths that fill the last block.
#include <gtest/gtest.h>

#include "tools/peisim/support/Sha256.h"

namespace test {
namespace {

TEST(Sha256, MatchesTheStandardTestVectors) {
  const struct {
    std::string input;
    const char *digest;
  } kVectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: the length needs a block more
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &v : kVectors) EXPECT_EQ(peisim::Sha256Hex(v.input), v.digest) << v.input.size() << " bytes";
}

}  // namespace
}  // namespace test
