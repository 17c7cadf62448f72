// JSON as peisim reads its files: strict (a field given twice in one object is a mistake,
// not settled silently), bounded in depth, and, for a scenario, able to hand over the
// elements of the top level's "boots" one at a time so that the document never holds them.
#ifndef TOOLS_PEISIM_SCENARIO_STRICTJSON_H_
#define TOOLS_PEISIM_SCENARIO_STRICTJSON_H_

#include <cstddef>
#include <functional>
#include <string_view>

#include "tools/peisim/support/Json.h"

namespace peisim {

// A scenario needs a few levels of objects and arrays; files nested deeper are not
// scenarios, and the parser's values would copy themselves recursively on them.
constexpr size_t kDeepestNesting = 32;
// A boot parsed on its own stands below the top level and its "boots".
constexpr size_t kDeepestInABoot = kDeepestNesting - 2;

// Gets each element of a document's top-level "boots" as it is read; returns false to
// stop reading.
using BootHandler = std::function<bool(const Json &boot)>;

// Parses JSON text, rejecting an object that names a field twice. With `on_boot`, the
// elements of the top level's "boots" go to it one at a time and are left out of the
// document.
Json ParseJsonText(std::string_view text, const BootHandler *on_boot = nullptr);

// The same with nesting allowed down to `deepest` levels (a boot parsed on its own).
Json ParseJsonNested(std::string_view text, const BootHandler *on_boot, size_t deepest);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_STRICTJSON_H_
