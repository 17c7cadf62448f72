// A mistake in an input file: where it is (a JSON path, or the line and column where the
// file is not JSON) and what is wrong.
#ifndef TOOLS_PEISIM_SCENARIO_INPUTERROR_H_
#define TOOLS_PEISIM_SCENARIO_INPUTERROR_H_

#include <stdexcept>
#include <string>

namespace peisim {

// A field's name as a JSON path shows it: "" for the empty name, which would otherwise
// leave nothing to see.
inline std::string PathName(const std::string &name) { return name.empty() ? "\"\"" : name; }

class InputError : public std::runtime_error {
 public:
  InputError(std::string where, const std::string &what)
      : std::runtime_error(what), where_(std::move(where)), message_(what) {}
  // A JSON path, or "line L, column C".
  const std::string &where() const { return where_; }
  // What is wrong, whole: what() ends at a NUL that a string of the file holds.
  const std::string &message() const { return message_; }

 private:
  std::string where_;
  std::string message_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_INPUTERROR_H_
