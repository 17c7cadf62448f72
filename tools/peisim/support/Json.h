// The JSON documents peisim reads and writes: objects keep their fields in the order given.
#ifndef TOOLS_PEISIM_SUPPORT_JSON_H_
#define TOOLS_PEISIM_SUPPORT_JSON_H_

#include <nlohmann/json.hpp>

#include <string>

namespace peisim {

using Json = nlohmann::ordered_json;

// A name from the system (a file's) as a JSON value: the string itself when it is UTF-8,
// as JSON strings are; otherwise {"bytes": "<hex>"}, so that any name comes back whole.
Json NameJson(const std::string &name);

// The name NameJson made.
//
// @return the name; throws Json::exception, or std::invalid_argument for bytes that are
//         not hex, when `json` is neither form
std::string NameFromJson(const Json &json);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_JSON_H_
