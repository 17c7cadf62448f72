// JSON written for people to read and review as a diff: a value that fits on its line stays
// on one line, a larger one spreads over several, two spaces a level.
#ifndef TOOLS_PEISIM_SUPPORT_READABLEJSON_H_
#define TOOLS_PEISIM_SUPPORT_READABLEJSON_H_

#include <string>

#include "tools/peisim/support/Json.h"

namespace peisim {

// The text ends with a newline.
std::string ReadableJson(const Json &value, size_t width = 100);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_READABLEJSON_H_
