/*
 * Compares the traces of two builds over a set of scenarios. AddDiffCommand registers a callback
 * that CLI11 runs once the arguments are parsed, and RunDiff does the work: it parses every
 * scenario, loads the images and checks each against each scenario before the comparison starts,
 * so an input rejected there costs no boots.
 */
#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>

#include "tools/peisim/Commands.h"
#include "tools/peisim/Errors.h"
#include "tools/peisim/explore/Diff.h"
#include "tools/peisim/explore/Sources.h"

namespace peisim {
namespace {

struct DiffArguments {
  std::vector<std::string> images;
  std::vector<std::string> paths;
  explore::DiffOptions options;
};

int RunDiff(const DiffArguments &args) {
  if (args.images.empty() || args.images.size() > 2) {
    throw UsageError("diff compares two builds: give --image A, and --image B or nothing for the host build");
  }
  std::vector<explore::DiffInput> inputs;
  for (const std::string &file : explore::ScenarioFiles(args.paths)) {
    const explore::Source source = explore::ReadSource(file);
    try {
      inputs.push_back({source.label, ParseExploration(source.text)});
    } catch (const InputError &e) {
      throw UsageError(source.label + ": " + e.where() + ": " + e.message());
    }
  }
  const auto image_a = LoadImage(args.images[0]);
  // Null stands for the host build, which needs no root-complex check.
  const auto image_b = args.images.size() > 1 ? LoadImage(args.images[1]) : nullptr;
  for (const explore::DiffInput &input : inputs) {
    CheckRootComplex(*image_a, input.exploration.base, args.images[0]);
    if (image_b) CheckRootComplex(*image_b, input.exploration.base, args.images[1]);
  }
  // The sides borrow raw pointers, so image_a and image_b must live until the report is made.
  const explore::DiffSide a{args.images[0], image_a.get()};
  const explore::DiffSide b{args.images.size() > 1 ? args.images[1] : "host build", image_b.get()};
  const explore::DiffResult result = explore::Diff(inputs, a, b, args.options);
  const std::string report = explore::DiffReport(inputs, a, b, result);
  std::fwrite(report.data(), 1, report.size(), stdout);
  // A difference is a result, not an error: the report is printed first and the exit code tells a
  // script.
  return result.different ? kExitCheckFailed : kExitBootsRan;
}

}  // namespace

void AddDiffCommand(CLI::App &app, int &exit_code) {
  // The callback runs after this function has returned, so it shares ownership of the arguments;
  // exit_code is only referenced and must outlive the parse.
  auto args = std::make_shared<DiffArguments>();
  CLI::App &command = *app.add_subcommand(
      "diff", "boot every scenario under PATHs on two builds of the module and compare their traces");
  command.add_option("--image", args->images, "a firmware image (give it twice to compare two images)")
      ->type_name("FILE")
      ->required();
  command.add_option("PATH", args->paths, "scenario files and directories of them")->required()->type_name("");
  AddJobsOption(command, args->options.workers);
  command.callback([args, &exit_code] { exit_code = RunDiff(*args); });
}

}  // namespace peisim
