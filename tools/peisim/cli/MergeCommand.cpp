/*
 * Merges the results files of a sharded run by handing them to the merge function of the command
 * that wrote them. The callback reads the shards, which also yields the command's name, looks that
 * name up in a table and returns the chosen function's value as the exit code. RefuseMergeOptions
 * and MergeShardCoverage are helpers for those merge functions: one turns down options the command
 * has no output for, the other joins the coverage the shards saved.
 */
#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/Results.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

using Merger = int (*)(const std::vector<ShardResults> &shards, const MergeArguments &args);

// The table is built on the first call and shared from then on. A command whose shards are to be
// merged needs an entry here, or RunMerge refuses its files.
const std::map<std::string, Merger> &Mergers() {
  static const std::map<std::string, Merger> mergers = {
      {"test", MergeTest}, {"explore", MergeExplore}, {"powercut", MergePowercut}, {"diff", MergeDiff}};
  return mergers;
}

int RunMerge(const MergeArguments &args) {
  std::string command;
  // Fills command as well as returning the shards, so it has to come before the lookup.
  const std::vector<ShardResults> shards = ReadShardResults(args.files, command);
  const auto merger = Mergers().find(command);
  if (merger == Mergers().end()) throw UsageError(args.files.front() + ": results of " + command + ", which merge does not know");
  for (const ShardResults &shard : shards) {
    // Checked for all shards before any merging starts, so MergeShardCoverage can rely on the key
    // being there. Coverage in the files without --coverage given is no error and is left unused.
    if (!args.coverage.empty() && !shard.results.contains("coverage")) {
      throw UsageError(shard.file + ": the shard measured no coverage: run every shard with --coverage");
    }
  }
  // The merge functions read the saved JSON as they go, without checking its shape first. A
  // missing key or a wrong type therefore surfaces here as an exception, and is reported as a
  // fault of the files given.
  try {
    return merger->second(shards, args);
  } catch (const Json::exception &e) {
    throw UsageError("merge: the results files do not hold what peisim " + command + " writes: " + e.what());
  } catch (const std::invalid_argument &e) {
    throw UsageError("merge: the results files do not hold what peisim " + command + " writes: " + e.what());
  }
}

}  // namespace

void RefuseMergeOptions(const std::string &command, const MergeArguments &args,
                        const std::vector<std::string> &allowed) {
  // Pairs each option with whether it was given. The first one given but not allowed is reported,
  // in this order: powercut allows --json and --coverage, so --csv with --junit complains of
  // --csv.
  const std::pair<const char *, bool> given[] = {{"--json", !args.json.empty()},
                                                 {"--csv", !args.csv.empty()},
                                                 {"--junit", !args.junit.empty()},
                                                 {"--coverage", !args.coverage.empty()},
                                                 {"-q/-v", args.verbosity != Verbosity::kNormal}};
  for (const auto &[option, set] : given) {
    if (set && std::find(allowed.begin(), allowed.end(), option) == allowed.end()) {
      throw UsageError(std::string(option) + ": peisim " + command + " has no such output to merge");
    }
  }
}

void MergeShardCoverage(const std::vector<ShardResults> &shards, const MergeArguments &args, bool table) {
  if (args.coverage.empty()) return;
  std::vector<std::pair<std::string, const Json *>> seen;
  for (const ShardResults &shard : shards) {
    // Points into the shard's own JSON instead of copying it, so shards must stay unchanged until
    // MergeCoverage returns.
    seen.emplace_back(shard.file, &shard.results.at("coverage"));
  }
  MergeCoverage(args.coverage, seen, table);
}

void AddMergeCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<MergeArguments>();
  CLI::App &command = *app.add_subcommand(
      "merge", "put the results files of every shard of a test, explore, powercut or diff run together, as one run");
  command.add_option("RESULTS", args->files, "the results files (--results) of every shard, in any order")
      ->required()
      ->type_name("");
  // The output options of all commands are accepted at this stage, because which command ran is
  // known only once the files are read.
  command.add_option("--json", args->json, "write the JSON output the command writes (- for standard output)")
      ->type_name("FILE");
  command.add_option("--csv", args->csv, "explore: write every point as CSV (- for standard output)")->type_name("FILE");
  command.add_option("--junit", args->junit, "test: write the results as JUnit XML")->type_name("FILE");
  command
      .add_option("--coverage", args->coverage,
                  "test, explore, powercut: write the module's coverage of every shard together to DIR (the shards "
                  "ran with --coverage)")
      ->type_name("DIR");
  AddVerbosityFlags(command, args->verbosity, "test: print only the scenarios that fail, and the count",
                    "test: print every failed expectation, and the report of each scenario that fails");
  command.footer(ExitCodes(
      "those of the command that ran the shards, as one run over the whole work gives them; 2 also for a shard "
      "missing, given twice, or of another scenario, command or peisim version"));
  command.callback([args, &exit_code] { exit_code = RunMerge(*args); });
}

}  // namespace peisim
