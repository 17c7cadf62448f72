/*
 * Runs a scenario and writes its JSON back with each boot's observed behaviour merged into that
 * boot's `expect`. Option parsing fills a shared argument struct, and the subcommand's callback
 * hands it to the function that does the work. That function settles the input and output, boots
 * the scenario, and edits the parsed document boot by boot as records arrive. The output is
 * written only after the whole run, so an internal error leaves before anything is written.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/check/Bless.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/ReadableJson.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {
namespace {

struct BlessArguments {
  std::string scenario;
  std::string output = "-";
  bool in_place = false;
  bool update = false;
  std::string image;
};

int Bless(const BlessArguments &args) {
  const ScenarioInput input = FindScenario(args.scenario);
  // Writing back needs a real path, which neither a built-in scenario nor "-" has.
  if (args.in_place && (input.builtin() || input.path == "-")) {
    throw UsageError("--in-place: " + input.label + " is not a file to write back");
  }
  // In place, the scenario file is the output, replaced whole once it is written.
  OutputFile output("--output", args.in_place ? input.path : args.output, OutputFile::Mode::kAtomic);
  std::vector<InputFile> inputs;
  // In place, the scenario is left out of the inputs because it is meant to be the output too;
  // listed, it would clash with itself.
  if (!args.in_place && !input.builtin()) inputs.push_back({"scenario file", input.path});
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  CheckOutputsApart(inputs, {&output});
  const std::string text = ReadScenarioText(input);
  const Scenario scenario = ParseScenarioFile(input.label, text, input.path);
  // The text is parsed twice: `scenario` drives the boots, while this raw document is what gets
  // edited and written, so members outside `expect` carry over.
  Json document = ParseJsonText(text);
  const std::unique_ptr<sim::ModuleImage> image = LoadImage(args.image);
  if (image) CheckRootComplex(*image, scenario, args.image);

  Json &boots = document["boots"];
  BootOptions boot_options;
  boot_options.time_limit_us = TimeLimitUs(RunOptions().timeout);
  bool kept = false;
  const BootedRun run = BootScenario(scenario, image.get(), boot_options, [&](size_t i, const BootRecord &boot) {
    // A boot without `expect` starts from an empty object.
    const Json written = boots[i].value("expect", Json::object());
    const BlessedBoot blessed = BlessBoot(boot, i, written, args.update);
    for (const Failure &failure : blessed.no_longer_hold) {
      // Even with --update, a failure under `.calls[` or `.not_calls[` counts as kept.
      const bool replaced = args.update && failure.path.find(".calls[") == std::string::npos &&
                            failure.path.find(".not_calls[") == std::string::npos;
      std::fprintf(stderr, "peisim: %s: %s\n", failure.Line(input.label).c_str(),
                   replaced ? "replaced" : "kept (bless --update replaces it)");
      // Sticky across boots: one kept in boots[0] and one replaced in boots[1] still give true,
      // hence exit code 4 although the file is written.
      kept = kept || !replaced;
    }
    boots[i]["expect"] = blessed.expect;
  });
  if (run.internal_error) {
    std::fprintf(stderr, "peisim: internal error: %s\n", Escaped(*run.internal_error).c_str());
    return kExitInternal;
  }
  output.Write(ReadableJson(document));
  output.Commit();
  return kept ? kExitCheckFailed : kExitBootsRan;
}

}  // namespace

void AddBlessCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<BlessArguments>();
  CLI::App &bless = *app.add_subcommand(
      "bless", "run a scenario and write it with what every boot did merged into its expect");
  bless.add_option("SCENARIO", args->scenario, "the scenario file, or the name of a built-in scenario")
      ->required()
      ->type_name("");
  CLI::Option *output =
      bless.add_option("-o,--output", args->output, "where to write the blessed scenario (default: standard output)")
          ->type_name("FILE");
  bless.add_flag("-i,--in-place", args->in_place,
                 "write the blessed scenario over the scenario file, whole or not at all")
      ->excludes(output);
  bless.add_flag("--update", args->update,
                 "replace the expectations of the file that no longer hold by what the run gives");
  AddImageOption(bless, args->image);
  bless.footer(ExitCodes("0 the blessed scenario written; 4 written, but an expectation of the file no longer holds and "
                         "was kept (each said on standard error)"));
  // The callback runs during parsing, after this function has returned, so it holds its own share
  // of `args`, whose fields the options write into.
  bless.callback([args, &exit_code] { exit_code = Bless(*args); });
}

}  // namespace peisim
