#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/run/Run.h"

#include "tools/peisim/check/Suite.h"

namespace peisim {
namespace {

struct TestArguments {
  std::vector<std::string> paths;
  unsigned jobs = 0;
  std::string image;
  std::string junit;
  double timeout = RunOptions().timeout;
};

void PrintResult(const CaseResult &result) {
  const std::string line = result.kind == CaseResult::Kind::kPass ? "PASS " + result.file
                                                                   : "FAIL " + result.lines.front();
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int RunTests(const TestArguments &args) {
  const std::vector<ScenarioInput> files = FindScenarios(args.paths);
  const std::unique_ptr<sim::ModuleImage> image = LoadImage(args.image);
  std::optional<OutputFile> junit;
  if (!args.junit.empty()) {
    junit.emplace("--junit", args.junit, OutputFile::Mode::kAtomic);
    std::vector<InputFile> inputs;
    if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
    for (const ScenarioInput &file : files) {
      if (!file.builtin()) inputs.push_back({"scenario file", file.path});
    }
    CheckOutputsApart(inputs, {&*junit});
  }

  std::vector<CaseResult> results;
  RunSuite(files, {args.jobs, image.get(), args.image, TimeLimitUs(args.timeout)}, [&](const CaseResult &result) {
    PrintResult(result);
    results.push_back(result);
  });
  size_t passed = 0;
  for (const CaseResult &result : results) passed += result.kind == CaseResult::Kind::kPass;
  std::printf("%zu passed, %zu failed\n", passed, results.size() - passed);
  if (junit) {
    junit->Write(JunitXml(results));
    junit->Commit();
  }
  return SuiteExitCode(results);
}

}  // namespace

void AddTestCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<TestArguments>();
  CLI::App &test = *app.add_subcommand("test", "run scenario files as checks of their expectations, in parallel");
  test.add_option("PATH", args->paths,
                  "scenario files, directories of them (*.json at any depth), or names of built-in scenarios")
      ->required()
      ->type_name("");
  AddJobsOption(test, args->jobs);
  AddImageOption(test, args->image);
  test.add_option("--junit", args->junit, "write the results as JUnit XML")->type_name("FILE");
  AddTimeoutOption(test, args->timeout);
  test.footer(ExitCodes("0 every scenario passed or was skipped; 4 one failed (a bad file is reported and the others still run)"));
  test.callback([args, &exit_code] { exit_code = RunTests(*args); });
}

}  // namespace peisim
