/*
 * Renders a JSON value by first trying it on one line and, where that is too wide, breaking the
 * object or array and trying each member again one level deeper.
 */
#include "tools/peisim/support/ReadableJson.h"

namespace peisim {
namespace {


// Unlike a plain dump(), this puts a space after commas and colons: {"a":[1,2]} becomes {"a": [1,
// 2]}.
std::string OneLine(const Json &value) {
  if (value.is_object()) {
    std::string text = "{";
    for (const auto &[name, item] : value.items()) {
      text += (text.size() > 1 ? ", " : "") + Json(name).dump() + ": " + OneLine(item);
    }
    return text + "}";
  }
  if (value.is_array()) {
    std::string text = "[";
    for (const Json &item : value) text += (text.size() > 1 ? ", " : "") + OneLine(item);
    return text + "]";
  }
  return value.dump();
}

// `value` starting at column `column` of a line indented by `indent`.
std::string Spread(const Json &value, size_t indent, size_t column, size_t width) {
  const std::string line = OneLine(value);
  // Strings, numbers and empty containers cannot be broken up, so they stay whole even past the
  // width.
  if (column + line.size() <= width || value.empty() || !value.is_structured()) return line;
  const std::string inner(indent + 2, ' ');
  const bool object = value.is_object();
  std::string text = object ? "{\n" : "[\n";
  size_t i = 0;
  // For an array, items() gives the index as the name, so head leaves it out.
  for (const auto &[name, item] : value.items()) {
    const std::string head = object ? Json(name).dump() + ": " : "";
    text += inner + head + Spread(item, indent + 2, inner.size() + head.size(), width);
    text += ++i < value.size() ? ",\n" : "\n";
  }
  return text + std::string(indent, ' ') + (object ? "}" : "]");
}

}  // namespace

std::string ReadableJson(const Json &value, size_t width) { return Spread(value, 0, 0, width) + "\n"; }

}  // namespace peisim
