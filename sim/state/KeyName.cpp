#include "sim/state/KeyName.h"

#include <cstdio>

namespace sim {

std::string KeyName(uint32_t key) {
  return {static_cast<char>(key >> 24), static_cast<char>(key >> 16), static_cast<char>(key >> 8),
          static_cast<char>(key)};
}

bool IsKeyName(uint32_t key) {
  for (int shift = 0; shift < 32; shift += 8) {
    const uint32_t c = key >> shift & 0xFF;
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

std::string KeyText(uint32_t key) {
  if (IsKeyName(key)) return KeyName(key);
  char text[12];
  std::snprintf(text, sizeof text, "0x%08X", key);
  return text;
}

}  // namespace sim
