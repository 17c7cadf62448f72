#include "sim/state/KeyName.h"

#include <cstdio>

namespace sim {

std::string KeyName(uint32_t key) {
  return {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
          static_cast<char>(key)};
}

bool IsKeyName(uint32_t key) {
  // All four bytes at once (every key the module writes is checked): a byte below 0x20
  // borrows into its top bit when 0x20 is taken from it, and one above 0x7E carries into it
  // when 1 is added, where neither had that bit set before; one with it set is above 0x7E.
  constexpr uint32_t kEach = 0x01010101, kTopBits = 0x80808080;
  const uint32_t below = (key - kEach * 0x20) & ~key & kTopBits;
  const uint32_t above = ((key + kEach) | key) & kTopBits;
  return (below | above) == 0;
}

std::string KeyText(uint32_t key) {
  if (IsKeyName(key)) return KeyName(key);
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", key);
  return text;
}

}  // namespace sim
