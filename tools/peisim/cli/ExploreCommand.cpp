#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Explore.h"
#include "tools/peisim/explore/Sources.h"

namespace peisim {
namespace {

struct ExploreArguments {
  std::string scenario;
  std::string image;
  std::string csv, json;
  explore::ExploreOptions options;
};

int RunExplore(const ExploreArguments &args) {
  const explore::Source source = explore::ReadSource(args.scenario);
  Exploration exploration;
  try {
    exploration = ParseExploration(source.text, source.path);
  } catch (const InputError &e) {
    throw UsageError(source.label + ": " + e.where() + ": " + e.message());
  }
  explore::ExploreOptions options = args.options;
  options.fail_each = options.fail_each || exploration.fail_each;
  std::optional<OutputFile> csv, json;
  if (!args.csv.empty()) csv.emplace("--csv", args.csv, OutputFile::Mode::kInPlace);
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kInPlace);
  std::vector<InputFile> inputs = {{"scenario file", args.scenario}};
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  std::vector<const OutputFile *> outputs;
  if (csv) outputs.push_back(&*csv);
  if (json) outputs.push_back(&*json);
  CheckOutputsApart(inputs, outputs);
  if (csv && json && csv->is_stdout() && json->is_stdout()) {
    throw UsageError("only one of --csv and --json can go to standard output");
  }
  options.csv = csv ? &*csv : nullptr;
  options.json = json ? &*json : nullptr;
  const auto image = LoadImage(args.image);
  if (image) CheckRootComplex(*image, exploration.base, args.image);
  const explore::ExploreResult result = explore::Explore(exploration, image.get(), options);
  const std::string name = exploration.base.name.empty() ? source.name : exploration.base.name;
  const std::string report = explore::ExploreReport(name, exploration, result);
  if (!(csv && csv->is_stdout()) && !(json && json->is_stdout())) {
    std::fwrite(report.data(), 1, report.size(), stdout);
  }
  FlushStdout();
  if (result.faulted) return kExitModuleFault;
  for (uint64_t n : result.violating_points) {
    if (n) return kExitCheckFailed;
  }
  return kExitBootsRan;
}

}  // namespace

void AddExploreCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<ExploreArguments>();
  CLI::App &command = *app.add_subcommand(
      "explore", "run every point of the scenario's vary (and fail_each), group the outcomes, check invariants");
  command.add_option("SCENARIO", args->scenario, "the scenario file, or the name of a built-in scenario")
      ->required()
      ->type_name("");
  command.add_flag("--fail-each", args->options.fail_each,
                   "after each plain run, fail every call it made once with an error and once with a warning");
  command.add_option("--csv", args->csv, "write every point as CSV (- for standard output)")->type_name("FILE");
  command.add_option("--json", args->json, "write every point and the classes as JSON (- for standard output)")->type_name("FILE");
  command.add_option("--image", args->image, "boot this firmware image instead of the host build")->type_name("FILE");
  AddJobsOption(command, args->options.workers);
  command.callback([args, &exit_code] { exit_code = RunExplore(*args); });
}

}  // namespace peisim
