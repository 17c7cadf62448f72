/*
 * Gives the commands what they share: options tied to the caller's variables, and scenario parsing
 * that turns a parser's InputError into a UsageError naming the file. The option functions only
 * register references, which CLI11 fills when it parses, so the caller's variables must live until
 * then. Both parse functions go through one wrapper and differ in whether the text is already at
 * hand or comes from an opened source.
 */
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {

void AddCoverageOption(CLI::App &command, std::string &dir) {
  command
      .add_option("--coverage", dir,
                  "write the module's coverage (lines, functions, basic blocks) to DIR: coverage.info, "
                  "coverage.json, html/")
      ->type_name("DIR");
}

void AddRunOptions(CLI::App &command, RunOptions &options) {
  command.add_option("--trace", options.trace, "write the trace as JSON Lines (- for standard output)")
      ->type_name("FILE");
  command.add_option("--state", options.state, "start from FILE's machine if it exists, save the final one")
      ->type_name("FILE");
  command.add_option("--vcd", options.vcd, "write the indicator and key writes as a Value Change Dump")
      ->type_name("FILE");
  command.add_option("--svg", options.svg, "draw every boot's indicator timeline as an SVG picture")
      ->type_name("FILE");
  // The address of isolate is what adds --isolate beside --image; a command that leaves the
  // argument out gets --image alone.
  AddImageOption(command, options.image, &options.isolate);
  AddTimeoutOption(command, options.timeout);
  command.add_flag("--stack", options.stack,
                   "measure the module's stack below each handler: in the report and the trace");
  command.add_flag("-q,--quiet", options.quiet, "print no report: only failed expectations and errors");
  command.add_option("--gdb", options.gdb,
                     "with --image: be gdb's remote target, stopped at each boot's entry (- for gdb's "
                     "target remote | peisim ..., or [HOST:]PORT to listen on; docs/debugging.md)")
      ->type_name("WHERE");
}

namespace {

// Runs `parse`, sets the scenario's file to `label`, and turns an InputError into "label: where:
// message". Other exceptions pass through unchanged.
template <typename Parse>
Scenario ParseLabelled(const std::string &label, const Parse &parse) {
  try {
    Scenario scenario = parse();
    scenario.file = label;
    return scenario;
  } catch (const InputError &e) {
    throw UsageError(label + ": " + e.where() + ": " + e.message());
  }
}

}  // namespace

Scenario ParseScenarioFile(const std::string &label, std::string_view text, const std::string &path) {
  return ParseLabelled(label, [&] { return ParseScenario(text, path); });
}

Scenario ParseStreamedScenarioFile(const ScenarioInput &input) {
  // Opened outside the wrapper, so an error in opening goes on as it was thrown. The pointer is
  // shared, so the parser can keep the source after this function returns.
  const std::shared_ptr<const ScenarioSource> source = OpenScenario(input);
  return ParseLabelled(input.label, [&] { return ParseScenarioStreamed(source, input.path); });
}

}  // namespace peisim
