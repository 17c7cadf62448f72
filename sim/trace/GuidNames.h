// GUIDs by name: the module's own names, and the PI names of the PI PPIs.
#ifndef SIM_TRACE_GUIDNAMES_H_
#define SIM_TRACE_GUIDNAMES_H_

#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "pi/PiGuid.h"

namespace sim {

// Inline: the PPI searches compare GUIDs on every call.
inline bool operator==(const EFI_GUID &a, const EFI_GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// "E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8".
std::string CanonicalGuid(const EFI_GUID &guid);

// The name when there is one, otherwise the canonical string.
std::string GuidName(const EFI_GUID &guid);

// A name or a canonical string (either case); nullopt when it is neither.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

}  // namespace sim

#endif  // SIM_TRACE_GUIDNAMES_H_
