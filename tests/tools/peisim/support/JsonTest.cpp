// Names as JSON holds them: a UTF-8 name as itself, any other as its bytes, each back whole.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/peisim/support/Json.h"

namespace {

using peisim::Json;

TEST(NameJson, EveryNameComesBackWhole) {
  const struct {
    std::string name;
    Json json;
  } cases[] = {
      {"plain.json", "plain.json"},
      {"", ""},
      {"caf\xc3\xa9\n.json", "caf\xc3\xa9\n.json"},                 // UTF-8, a control character too
      {"odd\xff.json", {{"bytes", "6f6464ff2e6a736f6e"}}},          // a byte that is no UTF-8
      {"\xed\xa0\x80", {{"bytes", "eda080"}}},                      // a surrogate, which UTF-8 leaves out
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto &c : cases) {
    const Json json = peisim::NameJson(c.name);
    EXPECT_EQ(json, c.json) << json.dump(-1, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(peisim::NameFromJson(Json::parse(json.dump())), c.name);
  }
}

TEST(NameJson, BytesThatAreNotHexPairsAreRefused) {
  for (const char *bytes : {"f", "zz", "6F"}) {
    EXPECT_THROW(peisim::NameFromJson({{"bytes", bytes}}), std::invalid_argument) << bytes;
  }
  EXPECT_THROW(peisim::NameFromJson(Json(3)), Json::exception);
}

}  // namespace
