// Two GUIDs compared.
#ifndef SIM_SUPPORT_GUIDEQUAL_H_
#define SIM_SUPPORT_GUIDEQUAL_H_

#include <cstdint>
#include <cstring>

#include "pi/PiGuid.h"

namespace sim {

// Inline: the PPI searches compare GUIDs on every call. Compared in place as four words,
// the first first: GUIDs that differ mostly differ there, and a library call would cost
// more than the compare.
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) {
  uint32_t x[4], y[4];
  std::memcpy(x, &a, sizeof x);
  std::memcpy(y, &b, sizeof y);
  return x[0] == y[0] && ((x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
}

}  // namespace sim

#endif  // SIM_SUPPORT_GUIDEQUAL_H_
