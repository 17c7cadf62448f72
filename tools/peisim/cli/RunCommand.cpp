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
  run.add_option("SCENARIO", args->scenario_file,
                 "the scenario file (- reads standard input), or the name of a built-in scenario")
      ->required()
      ->type_name("");
  AddRunOptions(run, args->options);
  run.footer(ExitCodes("0 every boot ran and every expectation held; 1 a boot ended in a module fault that no expectation allowed; 4 an expectation did not hold"));
  AddCoverageOption(run, args->options.coverage);
  run.callback([args, &exit_code] {
    const ScenarioInput input = FindScenario(args->scenario_file);
    if (!input.builtin() && input.path != "-") args->options.scenario_file = input.path;
    args->options.scenario_on_stdin = !input.builtin() && input.path == "-";
    // The boots are read one at a time as they run: a scenario of a million boots is never
    // held as boot plans, nor its text in memory.
    exit_code = RunScenario(ParseStreamedScenarioFile(input), args->options);
  });
}

}  // namespace peisim
