/*
 * Carries names through JSON and back even when they are not UTF-8, spelling those out as hex.
 */
#include "tools/peisim/support/Json.h"

#include <cstdio>
#include <stdexcept>

namespace peisim {

Json NameJson(const std::string &name) {
  try {
    Json(name).dump();  // nlohmann's own test of UTF-8: the one every later dump makes
    return name;
  } catch (const Json::type_error &) {
    std::string hex;
    // Unsigned, so that byte 0xE9 prints as "e9" without sign extension.
    for (const unsigned char byte : name) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      hex += digits;
    }
    return {{"bytes", hex}};
  }
}

std::string NameFromJson(const Json &json) {
  if (json.is_string()) return json.get<std::string>();
  const std::string hex = json.at("bytes").get<std::string>();
  // Tested before converting, because std::stoi would accept a sign or a blank in a pair and
  // ignore trailing characters.
  if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw std::invalid_argument("a name's bytes that are not pairs of hex digits");
  }
  std::string name;
  for (size_t i = 0; i < hex.size(); i += 2) name += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return name;
}

}  // namespace peisim
