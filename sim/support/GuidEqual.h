// Two GUIDs compared.
#ifndef SIM_SUPPORT_GUIDEQUAL_H_
#define SIM_SUPPORT_GUIDEQUAL_H_

#include <cstdint>
#include <cstring>

#include "pi/PiGuid.h"

namespace sim {

// Inline: the PPI searches compare GUIDs on every call. The first words are compared
// alone: GUIDs that differ mostly differ there, so most compares read no more of either;
// the other twelve bytes are read only when they match. A library call would cost more
// than the compare.
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  uint32_t first_a, first_b;
  std::memcpy(&first_a, &a, sizeof first_a);
  std::memcpy(&first_b, &b, sizeof first_b);
  if (first_a != first_b) return false;
  uint32_t x[3], y[3];
  std::memcpy(x, reinterpret_cast<const uint8_t *>(&a) + sizeof first_a, sizeof x);
  std::memcpy(y, reinterpret_cast<const uint8_t *>(&b) + sizeof first_b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2])) == 0;
}

}  // namespace sim

#endif  // SIM_SUPPORT_GUIDEQUAL_H_
