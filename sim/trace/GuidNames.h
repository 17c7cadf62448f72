// GUIDs by name: the module's own names, and the PI names of the PI PPIs.
#ifndef SIM_TRACE_GUIDNAMES_H_
#define SIM_TRACE_GUIDNAMES_H_

#include <optional>
#include <string>
#include <string_view>

#include "pi/PiGuid.h"
#include "sim/support/GuidEqual.h"

namespace sim {

// "E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8".
std::string CanonicalGuid(const EFI_GUID &guid);

// The name when there is one, otherwise the canonical string.
std::string GuidName(const EFI_GUID &guid);

// A name or a canonical string (either case); nullopt when it is neither.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

}  // namespace sim

#endif  // SIM_TRACE_GUIDNAMES_H_
