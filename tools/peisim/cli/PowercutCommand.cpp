#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Emit.h"
#include "tools/peisim/explore/Expectations.h"
#include "tools/peisim/explore/Powercut.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {
namespace {

struct PowercutArguments {
  std::vector<std::string> scenarios;
  std::string image;
  std::string json;
  std::string emit;  // a directory for a scenario file of every cut point that breaks a property
  explore::PowercutOptions options;
};

// Writes every cut point that breaks a property as a scenario file; returns how many.
size_t EmitBreakingCuts(const explore::ScenarioEmitter &emitter, const ScenarioInput &source,
                        const explore::PowercutResult &result) {
  const sim::Json document = ParseJsonText(ReadScenarioText(source));
  size_t written = 0;
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    if (result.results[i].breaches.empty()) continue;
    emitter.Write(result.name + "-" + explore::CutName(result, i), explore::CutDocument(document, result, i));
    ++written;
  }
  return written;
}

int RunPowercut(const PowercutArguments &args) {
  std::vector<std::pair<ScenarioInput, Scenario>> scenarios;
  for (const std::string &given : args.scenarios) {
    ScenarioInput source = FindScenario(given);
    Scenario scenario = ParseScenarioFile(source.label, ReadScenarioText(source), source.path);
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
  std::optional<explore::ScenarioEmitter> emitter;
  if (!args.emit.empty()) emitter.emplace(args.emit, scenarios.size() == 1 ? scenarios[0].first.path : "", inputs);
  bool broken = false;
  int expected = kExitBootsRan;
  sim::Json all = sim::Json::array();
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const auto &[source, scenario] = scenarios[i];
    const std::string name = scenario.name.empty() ? source.name : scenario.name;
    if (scenario.HasExpectations()) {
      // The scenario as it stands is the run without a cut: its expect holds there.
      const explore::PlainRunCheck check = explore::CheckPlainRun(scenario, source.label, image.get());
      for (const std::string &line : check.lines) std::fprintf(stderr, "peisim: %s\n", line.c_str());
      expected = std::max(expected, check.exit_code);
    }
    const explore::PowercutResult result = explore::Powercut(name, scenario, image.get(), args.options);
    if (emitter) EmitBreakingCuts(*emitter, source, result);
    if (json) all.push_back(explore::PowercutJson(result));
    const std::string report = (i ? "\n" : "") + explore::PowercutReport(result, ColourWanted(STDOUT_FILENO));
    if (!(json && json->is_stdout())) std::fwrite(report.data(), 1, report.size(), stdout);
    FlushStdout();
    broken = broken || result.broken();
  }
  if (json) {
    json->Write(sim::Json{{"scenarios", all}}.dump(2) + "\n");
    json->Commit();
  }
  if (expected == kExitModuleFault) return kExitModuleFault;
  return broken ? kExitCheckFailed : expected;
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
  command.add_option("--emit", args->emit,
                     "write every cut point that breaks a property as a scenario file into DIR, to replay with peisim run")
      ->type_name("DIR");
  AddImageOption(command, args->image);
  AddJobsOption(command, args->options.workers);
  command.footer(ExitCodes("0 every cut point keeps every property; 4 one breaks one"));
  command.callback([args, &exit_code] { exit_code = RunPowercut(*args); });
}

}  // namespace peisim
