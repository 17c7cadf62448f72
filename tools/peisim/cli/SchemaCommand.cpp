#include <CLI/CLI.hpp>

#include <string_view>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/output/OutputFile.h"

namespace peisim {

// docs/scenario.schema.json, embedded at build time.
std::string_view ScenarioSchema();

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
