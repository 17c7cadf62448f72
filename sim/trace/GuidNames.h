// GUIDs by name: the module's own names, and the PI names of the PI PPIs.
#ifndef SIM_TRACE_GUIDNAMES_H_
#define SIM_TRACE_GUIDNAMES_H_

#include <optional>
#include <string>
#include <string_view>

#include "pi/PiGuid.h"
#include "sim/support/GuidEqual.h"

namespace sim {

// The characters of a canonical GUID string.
constexpr size_t kCanonicalGuidSize = 36;

// Writes the canonical string of `guid`, "E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8", at `to`
// (kCanonicalGuidSize characters, no terminator).
//
// @param[out] to    where the characters go
// @param[in]  guid  the GUID
// @return the character after the last one written
char *WriteCanonicalGuid(char *to, const EFI_GUID &guid);

// "E3CC8EC6-81C1-4271-ACBC-DB65086E8DC8".
std::string CanonicalGuid(const EFI_GUID &guid);

// The most characters of a GUID's name.
constexpr size_t kMostGuidNameSize = 48;

// The GUID's name, or an empty view when it has none. The name is a plain identifier: it
// needs no escaping in JSON.
std::string_view NameOfGuid(const EFI_GUID &guid);

// The name when there is one, otherwise the canonical string.
std::string GuidName(const EFI_GUID &guid);

// A name or a canonical string (either case); nullopt when it is neither.
std::optional<EFI_GUID> ParseGuid(std::string_view text);

}  // namespace sim

#endif  // SIM_TRACE_GUIDNAMES_H_
