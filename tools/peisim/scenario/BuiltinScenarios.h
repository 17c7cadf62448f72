// The scenarios built into peisim: the files under scenarios/, embedded at build time.
#ifndef TOOLS_PEISIM_SCENARIO_BUILTINSCENARIOS_H_
#define TOOLS_PEISIM_SCENARIO_BUILTINSCENARIOS_H_

#include <string>
#include <string_view>
#include <vector>

namespace peisim {

struct EmbeddedFile {
  std::string_view stem;  // the file name without .json: the scenario's name
  std::string_view text;
};

// Generated from scenarios/*.json, sorted by name.
const std::vector<EmbeddedFile> &EmbeddedScenarioFiles();

// What `peisim demo` runs without a name.
constexpr std::string_view kDefaultDemo = "recovery-road";

// Their names, in that order.
std::vector<std::string> BuiltinScenarioNames();

// The file of the built-in scenario `name`, or nullptr.
const EmbeddedFile *FindBuiltinScenario(std::string_view name);
// The same, where a name that is not built in is the user's mistake (a UsageError).
const EmbeddedFile &BuiltinScenario(const std::string &name);

// The "description" field of a built-in scenario.
std::string BuiltinDescription(const EmbeddedFile &file);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_BUILTINSCENARIOS_H_
