/*
 * Registers a subcommand whose callback prints one line per built-in scenario, its name and its
 * description, in two aligned columns.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>

#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {

void AddScenariosCommand(CLI::App &app, int &exit_code) {
  CLI::App &scenarios = *app.add_subcommand("scenarios", "list the built-in scenarios");
  scenarios.callback([&exit_code] {
    size_t width = 0;
    // A first pass finds the longest name for the second to pad to: with names of 4 and 9
    // characters, both descriptions start after 11 columns.
    for (const EmbeddedFile &file : EmbeddedScenarioFiles()) width = std::max(width, file.stem.size());
    for (const EmbeddedFile &file : EmbeddedScenarioFiles()) {
      // The copy into a std::string gives printf the terminating null that %s needs.
      std::printf("%-*s  %s\n", static_cast<int>(width), std::string(file.stem).c_str(),
                  BuiltinDescription(file).c_str());
    }
    exit_code = kExitBootsRan;
  });
}

}  // namespace peisim
