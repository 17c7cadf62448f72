#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/check/Bless.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/JsonText.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/InputFile.h"

namespace peisim {
namespace {

struct BlessArguments {
  std::string scenario_file;
  std::string output = "-";
  std::string image;
};

int Bless(const BlessArguments &args) {
  OutputFile output("--output", args.output, OutputFile::Mode::kAtomic);
  std::vector<InputFile> inputs = {{"scenario file", args.scenario_file}};
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  CheckOutputsApart(inputs, {&output});
  const std::string text = ReadFile(args.scenario_file, "a scenario file");
  const Scenario scenario = ParseScenarioFile(args.scenario_file, text, args.scenario_file);
  sim::Json document = ParseJsonText(text);
  const std::unique_ptr<sim::ModuleImage> image = LoadImage(args.image);
  if (image) CheckRootComplex(*image, scenario, args.image);

  sim::Json &boots = document["boots"];
  BootOptions boot_options;
  boot_options.time_limit_us = TimeLimitUs(RunOptions().timeout);
  boot_options.before_wanted = true;  // a key or variable the boot removed is written as null
  const BootedRun run = BootScenario(scenario, image.get(), boot_options, [&](size_t i, const BootRecord &boot) {
    const sim::Json keep = boots[i].value("expect", sim::Json::object());
    boots[i]["expect"] = Observed(boot, keep);
  });
  if (run.internal_error) {
    std::fprintf(stderr, "peisim: internal error: %s\n", Escaped(*run.internal_error).c_str());
    return kExitInternal;
  }
  const std::string blessed = ReadableJson(document);
  output.Write(blessed);
  output.Commit();
  return kExitBootsRan;
}

}  // namespace

void AddBlessCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<BlessArguments>();
  CLI::App &bless =
      *app.add_subcommand("bless", "run a scenario and write it with every boot's expect filled from what happened");
  bless.add_option("SCENARIO", args->scenario_file, "the scenario file")->required()->type_name("");
  bless.add_option("-o,--output", args->output, "where to write the blessed scenario (default: standard output)")
      ->type_name("FILE");
  AddImageOption(bless, args->image);
  bless.footer(ExitCodes("0 the blessed scenario written"));
  bless.callback([args, &exit_code] { exit_code = Bless(*args); });
}

}  // namespace peisim
