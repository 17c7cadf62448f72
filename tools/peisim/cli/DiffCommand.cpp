#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Diff.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {
namespace {

struct DiffArguments {
  std::vector<std::string> images;
  std::vector<std::string> paths;
  std::string json;
  explore::DiffOptions options;
};

int RunDiff(const DiffArguments &args) {
  if (args.images.empty() || args.images.size() > 2) {
    throw UsageError("diff compares two builds: give --image A, and --image B or nothing for the host build");
  }
  // A file that is not a scenario is said and left out; the others are still compared.
  std::vector<explore::DiffInput> inputs;
  bool bad_file = false;
  for (const ScenarioInput &source : FindScenarios(args.paths)) {
    try {
      inputs.push_back({source.label, ParseExploration(ReadScenarioText(source), source.path)});
    } catch (const InputError &e) {
      std::fprintf(stderr, "peisim: %s\n", UsageError(source.label + ": " + e.where() + ": " + e.message()).what());
      bad_file = true;
    }
  }
  if (inputs.empty()) throw UsageError("diff: no scenario to compare");
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  std::vector<InputFile> files;
  for (const explore::DiffInput &input : inputs) files.push_back({"scenario file", input.label});
  for (const std::string &image : args.images) files.push_back({"firmware image", image});
  if (json) CheckOutputsApart(files, {&*json});
  const auto image_a = LoadImage(args.images[0]);
  const auto image_b = args.images.size() > 1 ? LoadImage(args.images[1]) : nullptr;
  for (const explore::DiffInput &input : inputs) {
    CheckRootComplex(*image_a, input.exploration, args.images[0]);
    if (image_b) CheckRootComplex(*image_b, input.exploration, args.images[1]);
  }
  const explore::DiffSide a{args.images[0], image_a.get()};
  const explore::DiffSide b{args.images.size() > 1 ? args.images[1] : "host build", image_b.get()};
  const explore::DiffResult result = explore::Diff(inputs, a, b, args.options);
  const std::string report = explore::DiffReport(inputs, a, b, result, ColourWanted(STDOUT_FILENO));
  if (!(json && json->is_stdout())) std::fwrite(report.data(), 1, report.size(), stdout);
  FlushStdout();
  if (json) {
    json->Write(explore::DiffJson(inputs, a, b, result).dump(2) + "\n");
    json->Commit();
  }
  if (bad_file) return kExitUsage;
  return result.different ? kExitCheckFailed : kExitBootsRan;
}

}  // namespace

void AddDiffCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<DiffArguments>();
  CLI::App &command = *app.add_subcommand(
      "diff", "boot every scenario under PATHs on two builds of the module and compare their traces");
  command.add_option("--image", args->images, "a firmware image (give it twice to compare two images)")
      ->type_name("FILE")
      ->required()
      ->allow_extra_args(false);
  command.add_option("PATH", args->paths, "scenario files and directories of them")->required()->type_name("");
  command.add_option("--json", args->json, "write the comparison as JSON (- for standard output)")->type_name("FILE");
  AddJobsOption(command, args->options.workers);
  command.footer(ExitCodes("0 every trace the same on both builds; 4 one differs; a file that is not a scenario is said and left out, and gives 2"));
  command.callback([args, &exit_code] { exit_code = RunDiff(*args); });
}

}  // namespace peisim
