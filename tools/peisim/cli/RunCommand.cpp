#include <CLI/CLI.hpp>

#include <memory>

#include "tools/peisim/cli/Commands.h"

namespace peisim {
namespace {

struct RunArguments {
  std::string scenario_file;
  RunOptions options;
};

}  // namespace

void AddRunCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<RunArguments>();
  CLI::App &run = *app.add_subcommand("run", "boot the module once per entry of the scenario's boots");
  run.add_option("SCENARIO", args->scenario_file, "the scenario file (- reads standard input)")
      ->required()
      ->type_name("");
  AddRunOptions(run, args->options);
  run.callback([args, &exit_code] {
    if (args->scenario_file != "-") args->options.scenario_file = args->scenario_file;
    // The boots are read one at a time as they run: a scenario of a million boots is never
    // held as boot plans, nor its text in memory.
    exit_code = RunScenario(ParseStreamedScenarioFile(args->scenario_file), args->options);
  });
}

}  // namespace peisim
