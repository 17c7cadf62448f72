#include <CLI/CLI.hpp>

#include <cstdlib>
#include <memory>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim {
namespace {

constexpr double kLongestTimeout = 1e6;

}  // namespace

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
  command
      .add_option("--timeout", options.timeout,
                  "end a boot as a fault when the module runs this long without returning (0: never)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string &text) -> std::string {
            char *end = nullptr;
            const double seconds = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != 0 || !(seconds >= 0 && seconds <= kLongestTimeout)) {
              return "\"" + text + "\" is not a number of seconds from 0 (no limit) to 1000000";
            }
            return "";
          },
          "", ""))
      ->capture_default_str();
  command.add_flag("--stack", options.stack,
                   "measure the module's stack below each handler: in the report and the trace");
}

namespace {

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

Scenario ParseStreamedScenarioFile(const std::string &path) {
  const std::shared_ptr<const ScenarioSource> source = ScenarioSource::Read(path);
  return ParseLabelled(InputLabel(path), [&] { return ParseScenarioStreamed(source, path); });
}

}  // namespace peisim
