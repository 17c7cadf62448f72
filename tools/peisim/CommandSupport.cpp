/*
 * Holds what several subcommands can share: binding the output and image options to a RunOptions,
 * and parsing a scenario so that a failure becomes a UsageError with the file's label in front.
 */
#include <CLI/CLI.hpp>

#include "tools/peisim/Commands.h"
#include "tools/peisim/Errors.h"

namespace peisim {

// CLI11 keeps references to the fields, so `options` must stay alive until the command line has
// been parsed.
void AddRunOptions(CLI::App &command, RunOptions &options) {
  command.add_option("--trace", options.trace, "write the trace as JSON Lines (- for standard output)")
      ->type_name("FILE");
  command.add_option("--state", options.state, "start from FILE's machine if it exists, save the final one")
      ->type_name("FILE");
  command.add_option("--vcd", options.vcd, "write the indicator and key writes as a Value Change Dump")
      ->type_name("FILE");
  command.add_option("--svg", options.svg, "draw every boot's indicator timeline as an SVG picture")
      ->type_name("FILE");
  command.add_option("--image", options.image, "boot this firmware image instead of the host build")
      ->type_name("FILE");
}

Scenario ParseScenarioFile(const std::string &label, std::string_view text) {
  try {
    return ParseScenario(text);
  } catch (const InputError &e) {
    throw UsageError(label + ": " + e.where() + ": " + e.what());
  }
}

}  // namespace peisim
