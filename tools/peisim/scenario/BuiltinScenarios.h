// The files built into peisim, embedded at build time: the scenarios under scenarios/ and
// the JSON Schema of scenario files.
#ifndef TOOLS_PEISIM_SCENARIO_BUILTINSCENARIOS_H_
#define TOOLS_PEISIM_SCENARIO_BUILTINSCENARIOS_H_

#include <string>
#include <string_view>
#include <vector>

namespace peisim {

struct EmbeddedFile {
  std::string_view stem;  // the file name without its extension: a scenario's name
  std::string_view text;
};

// Generated from scenarios/*.json, sorted by name.
const std::vector<EmbeddedFile> &EmbeddedScenarioFiles();
// Generated from docs/scenario.schema.json: that one file.
const std::vector<EmbeddedFile> &EmbeddedSchemaFiles();

// The JSON Schema of scenario files, as `peisim schema` prints it.
std::string_view ScenarioSchema();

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
