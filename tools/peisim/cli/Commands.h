// The commands of peisim's command line. Each lives in a file of its own and adds its
// subcommand, options and action to the application; Cli.cpp lists them.
#ifndef TOOLS_PEISIM_CLI_COMMANDS_H_
#define TOOLS_PEISIM_CLI_COMMANDS_H_

#include <string>
#include <string_view>

#include "tools/peisim/cli/RunScenario.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace CLI {
class App;
}

namespace peisim {

// Adds one command to `app`. When the command line picks it, its action runs inside the
// parse and stores the process's exit code in `exit_code`.
using AddCommand = void (*)(CLI::App &app, int &exit_code);

void AddRunCommand(CLI::App &app, int &exit_code);
void AddDemoCommand(CLI::App &app, int &exit_code);
void AddScenariosCommand(CLI::App &app, int &exit_code);
void AddShowCommand(CLI::App &app, int &exit_code);
void AddTestCommand(CLI::App &app, int &exit_code);
void AddBlessCommand(CLI::App &app, int &exit_code);
void AddSchemaCommand(CLI::App &app, int &exit_code);
void AddExploreCommand(CLI::App &app, int &exit_code);
void AddPowercutCommand(CLI::App &app, int &exit_code);
void AddDiffCommand(CLI::App &app, int &exit_code);
void AddBenchCommand(CLI::App &app, int &exit_code);

// -j/--jobs N, the worker processes of the commands that run many boots (0: one per core).
void AddJobsOption(CLI::App &command, unsigned &workers);

// What the commands that boot a scenario share.
void AddRunOptions(CLI::App &command, RunOptions &options);
// Parses a scenario file's text; a bad file is a UsageError naming `label`. `path` is the
// file it came from, for the files it names.
Scenario ParseScenarioFile(const std::string &label, std::string_view text, const std::string &path = "");
// Reads and parses the scenario file `path` ("-": standard input) for a run that takes the
// boots one at a time (ParseScenarioStreamed); a file that cannot be read or is bad is a
// UsageError naming it ("<stdin>").
Scenario ParseStreamedScenarioFile(const std::string &path);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_COMMANDS_H_
