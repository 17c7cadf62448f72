/*
 * Registers a subcommand that writes the scenario schema to standard output. The exit code is set
 * after Commit returns, so an exception on the way leaves it as it was.
 */
#include <CLI/CLI.hpp>

#include <string_view>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/scenario/BuiltinScenarios.h"

namespace peisim {

void AddSchemaCommand(CLI::App &app, int &exit_code) {
  CLI::App &schema = *app.add_subcommand(
      "schema", "print the JSON Schema of scenario files, for editors to validate and complete them");
  schema.callback([&exit_code] {
    OutputFile out("standard output", "-", OutputFile::Mode::kInPlace);
    out.Write(ScenarioSchema());
    out.Commit();
    exit_code = 0;
  });
}

}  // namespace peisim
