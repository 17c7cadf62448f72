/*
 * Finds scenarios by name in the embedded list and hands out the embedded schema. BuiltinScenario
 * builds on FindBuiltinScenario and turns its nullptr into an error with a suggested name.
 */
#include "tools/peisim/scenario/BuiltinScenarios.h"

#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Suggest.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace peisim {

std::vector<std::string> BuiltinScenarioNames() {
  std::vector<std::string> names;
  for (const EmbeddedFile &file : EmbeddedScenarioFiles()) names.emplace_back(file.stem);
  return names;
}

const EmbeddedFile *FindBuiltinScenario(std::string_view name) {
  for (const EmbeddedFile &file : EmbeddedScenarioFiles()) {
    if (file.stem == name) return &file;
  }
  return nullptr;
}

const EmbeddedFile &BuiltinScenario(const std::string &name) {
  const EmbeddedFile *file = FindBuiltinScenario(name);
  if (!file) {
    throw UsageError("no built-in scenario \"" + name + "\"" + DidYouMean(name, BuiltinScenarioNames()) +
                     " (peisim scenarios lists them)");
  }
  return *file;
}

// front() needs a list that is not empty, which the one generated schema file provides.
std::string_view ScenarioSchema() { return EmbeddedSchemaFiles().front().text; }

std::string BuiltinDescription(const EmbeddedFile &file) {
  // Each call parses the whole scenario; a file without the field gives an empty string.
  return ParseJsonText(file.text).value("description", "");
}

}  // namespace peisim
