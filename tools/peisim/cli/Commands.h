// The commands of peisim's command line. Each lives in a file of its own and adds its
// subcommand, options and action to the application; Cli.cpp lists them.
#ifndef TOOLS_PEISIM_CLI_COMMANDS_H_
#define TOOLS_PEISIM_CLI_COMMANDS_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/peisim/cli/Results.h"
#include "tools/peisim/cli/RunScenario.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace CLI {
class App;
}

namespace peisim {

// How much a command prints: -q less, -v more, each command saying what in its help.
enum class Verbosity { kQuiet, kNormal, kVerbose };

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
void AddCoverageCommand(CLI::App &app, int &exit_code);
void AddCoverageDiffCommand(CLI::App &app, int &exit_code);
void AddHelpCommand(CLI::App &app, int &exit_code);
void AddCompletionCommand(CLI::App &app, int &exit_code);
void AddMergeCommand(CLI::App &app, int &exit_code);

// The outputs `peisim merge` makes of the shards' results, as the command that ran them
// would have made them in one run.
struct MergeArguments {
  std::vector<std::string> files;
  std::string json, csv, junit;
  std::string coverage;  // the directory of the shards' coverage together
  Verbosity verbosity = Verbosity::kNormal;
};

// Each command's merge, in the command's own file beside its run so that both print with
// the same code: `shards` are one run's whole work in the order of K. Returns the exit
// code that one run over the whole work gives.
int MergeTest(const std::vector<ShardResults> &shards, const MergeArguments &args);
int MergeExplore(const std::vector<ShardResults> &shards, const MergeArguments &args);
int MergePowercut(const std::vector<ShardResults> &shards, const MergeArguments &args);
int MergeDiff(const std::vector<ShardResults> &shards, const MergeArguments &args);

// Refuses (UsageError) an output option of merge that `command` does not make.
void RefuseMergeOptions(const std::string &command, const MergeArguments &args,
                        const std::vector<std::string> &allowed);

// With merge's --coverage, writes the coverage the shards measured together, as one run's
// --coverage writes it (the table on standard output when `table`); a UsageError naming a
// shard that measured it against another companion (RunMerge refuses shards without).
void MergeShardCoverage(const std::vector<ShardResults> &shards, const MergeArguments &args, bool table);

// The command of `app` called `name`.
//
// @param app   the application, its commands added
// @param name  what the user gave as a command
// @return the command; a UsageError for a name that is none, with the closest command's
//         name when one is close
const CLI::App &CommandNamed(const CLI::App &app, const std::string &name);

// -j/--jobs N, the worker processes of the commands that run many boots (0: one per core).
void AddJobsOption(CLI::App &command, unsigned &workers);
// --image FILE, a firmware image of the module booted instead of the host build.
// With `isolate`, --isolate too: the image's code in a process of its own.
void AddImageOption(CLI::App &command, std::string &image, bool *isolate = nullptr);
// --timeout SECONDS, the module's running time allowed in each boot (0: no limit).
void AddTimeoutOption(CLI::App &command, double &seconds);

// A command's help footer: "Exit codes: " and `own`, the codes of its own, then 2 and 3.
std::string ExitCodes(const std::string &own);

void AddVerbosityFlags(CLI::App &command, Verbosity &verbosity, const std::string &quiet, const std::string &verbose);

// --coverage DIR, the module's coverage over the command's boots (tools/peisim/coverage).
void AddCoverageOption(CLI::App &command, std::string &dir);

// What the commands that boot a scenario share.
void AddRunOptions(CLI::App &command, RunOptions &options);
// Parses a scenario file's text; a bad file is a UsageError naming `label`. `path` is the
// file it came from, for the files it names.
Scenario ParseScenarioFile(const std::string &label, std::string_view text, const std::string &path = "");
// Reads and parses a scenario for a run that takes the boots one at a time
// (ParseScenarioStreamed); a file that cannot be read or is bad is a UsageError naming it
// ("<stdin>").
Scenario ParseStreamedScenarioFile(const ScenarioInput &input);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_COMMANDS_H_
