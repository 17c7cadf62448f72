/*
 * Finds an embedded scenario by its exact stem, with null for an unknown name, and parses its JSON
 * for the description.
 */
#include "tools/peisim/BuiltinScenarios.h"

#include "tools/peisim/ScenarioFile.h"

namespace peisim {

const EmbeddedFile *FindBuiltinScenario(std::string_view name) {
  for (const EmbeddedFile &file : EmbeddedScenarioFiles()) {
    if (file.stem == name) return &file;
  }
  return nullptr;
}

std::string BuiltinDescription(const EmbeddedFile &file) {
  return ParseJsonText(file.text).value("description", "");
}

}  // namespace peisim
