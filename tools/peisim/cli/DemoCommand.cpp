/*
 * Runs a scenario built into the program through the same parsing, options and RunScenario as a
 * scenario file. The name is optional, and the scenario's text comes from the embedded file rather
 * than from disk.
 */
#include <CLI/CLI.hpp>

#include <memory>

#include "tools/peisim/scenario/BuiltinScenarios.h"
#include "tools/peisim/cli/Commands.h"

namespace peisim {
namespace {

struct DemoArguments {
  std::string name;
  RunOptions options;
};

}  // namespace

void AddDemoCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<DemoArguments>();
  CLI::App &demo =
      *app.add_subcommand("demo", "run a built-in scenario and report it (default recovery-road)");
  demo.add_option("NAME", args->name, "a built-in scenario (peisim scenarios lists them)")->type_name("");
  AddRunOptions(demo, args->options);
  demo.footer(ExitCodes("0 every boot ran and every expectation held; 1 a boot ended in a module fault that no expectation allowed; 4 an expectation did not hold"));
  demo.callback([args, &exit_code] {
    // NAME is not required, so an empty string means that none was given and picks the default.
    // The label is made from the stem, so messages name the scenario as "scenarios/STEM.json".
    const EmbeddedFile &file = BuiltinScenario(args->name.empty() ? std::string(kDefaultDemo) : args->name);
    exit_code = RunScenario(ParseScenarioFile("scenarios/" + std::string(file.stem) + ".json", file.text),
                            args->options);
  });
}

}  // namespace peisim
