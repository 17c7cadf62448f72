// The JSON documents peisim reads and writes: objects keep their fields in the order given.
#ifndef TOOLS_PEISIM_SUPPORT_JSON_H_
#define TOOLS_PEISIM_SUPPORT_JSON_H_

#include <nlohmann/json.hpp>

namespace peisim {

using Json = nlohmann::ordered_json;

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_JSON_H_
