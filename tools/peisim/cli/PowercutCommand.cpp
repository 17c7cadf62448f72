#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Powercut.h"
#include "tools/peisim/explore/Sources.h"

namespace peisim {
namespace {

struct PowercutArguments {
  std::vector<std::string> scenarios;
  std::string image;
  std::string json;
  explore::PowercutOptions options;
};

int RunPowercut(const PowercutArguments &args) {
  std::vector<std::pair<explore::Source, Scenario>> scenarios;
  for (const std::string &given : args.scenarios) {
    explore::Source source = explore::ReadSource(given);
    Scenario scenario = ParseScenarioFile(source.label, source.text, source.path);
    scenarios.emplace_back(std::move(source), std::move(scenario));
  }
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  std::vector<InputFile> inputs;
  for (const auto &[source, scenario] : scenarios) inputs.push_back({"scenario file", source.label});
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  if (json) CheckOutputsApart(inputs, {&*json});
  const auto image = LoadImage(args.image);
  for (const auto &[source, scenario] : scenarios) {
    if (image) CheckRootComplex(*image, scenario, args.image);
  }
  bool broken = false;
  sim::Json all = sim::Json::array();
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const auto &[source, scenario] = scenarios[i];
    const std::string name = scenario.name.empty() ? source.name : scenario.name;
    const explore::PowercutResult result = explore::Powercut(name, scenario, image.get(), args.options);
    if (json) all.push_back(explore::PowercutJson(result));
    const std::string report = (i ? "\n" : "") + explore::PowercutReport(result);
    if (!(json && json->is_stdout())) std::fwrite(report.data(), 1, report.size(), stdout);
    FlushStdout();
    broken = broken || result.broken();
  }
  if (json) {
    json->Write(sim::Json{{"scenarios", all}}.dump(2) + "\n");
    json->Commit();
  }
  return broken ? kExitCheckFailed : kExitBootsRan;
}

}  // namespace

void AddPowercutCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<PowercutArguments>();
  CLI::App &command = *app.add_subcommand(
      "powercut", "cut the power at every persistent write, boot on until the machine settles, check what holds");
  command.add_option("SCENARIO", args->scenarios, "scenario files, or names of built-in scenarios")
      ->required()
      ->type_name("");
  command.add_option("--json", args->json, "write every cut point and what it breaks as JSON (- for standard output)")
      ->type_name("FILE");
  command.add_option("--image", args->image, "boot this firmware image instead of the host build")->type_name("FILE");
  AddJobsOption(command, args->options.workers);
  command.callback([args, &exit_code] { exit_code = RunPowercut(*args); });
}

}  // namespace peisim
