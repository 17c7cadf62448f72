/*
 * Two commands that read directories written by --coverage and boot nothing: one prints a
 * directory's summary, the other what differs between two. Each reads through ReadCoverageSummary,
 * makes either JSON or text of the result and hands it to one print function. Their exit code
 * tells only that the printing was reached, not what the figures say.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <string>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/support/Errors.h"

namespace peisim {
namespace {

struct CoverageArguments {
  std::string dir;
  bool json = false;
};

struct DiffArguments {
  std::string first, second;
  bool json = false;
};

// Writes by length, then flushes before the action sets its exit code.
void Print(const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  FlushStdout();
}

}  // namespace

void AddCoverageCommand(CLI::App &app, int &exit_code) {
  // CLI11 keeps references to these fields and fills them after this function has returned, so the
  // action shares ownership of them.
  auto args = std::make_shared<CoverageArguments>();
  CLI::App &command = *app.add_subcommand("coverage", "print the summary of a --coverage directory");
  command.add_option("DIR", args->dir, "a directory that --coverage wrote")->required()->type_name("");
  command.add_flag("--json", args->json, "print the summary as JSON");
  command.callback([args, &exit_code] {
    const CoverageSummary summary = ReadCoverageSummary(args->dir);
    Print(args->json ? SummaryJson(summary).dump(2) + "\n" : SummaryTable(summary));
    exit_code = kExitBootsRan;
  });
}

void AddCoverageDiffCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<DiffArguments>();
  CLI::App &command = *app.add_subcommand(
      "coverage-diff", "show the module's lines that one --coverage run reached and the other did not");
  command.add_option("A", args->first, "a directory that --coverage wrote")->required()->type_name("");
  command.add_option("B", args->second, "another, of the same suite on the other build")->required()->type_name("");
  command.add_flag("--json", args->json, "print the differences as JSON");
  command.callback([args, &exit_code] {
    const CoverageDifference difference =
        DiffCoverage(ReadCoverageSummary(args->first), ReadCoverageSummary(args->second));
    // Only the text form names the two directories. Differences do not change the exit code: a
    // caller that needs to know of them must read the output.
    Print(args->json ? DifferenceJson(difference).dump(2) + "\n" : DifferenceText(difference, args->first, args->second));
    exit_code = kExitBootsRan;
  });
}

}  // namespace peisim
