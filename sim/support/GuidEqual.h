// Two GUIDs compared byte by byte.
#ifndef SIM_SUPPORT_GUIDEQUAL_H_
#define SIM_SUPPORT_GUIDEQUAL_H_

#include <cstring>

#include "pi/PiGuid.h"

namespace sim {

// Inline: the PPI searches compare GUIDs on every call.
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace sim

#endif  // SIM_SUPPORT_GUIDEQUAL_H_
