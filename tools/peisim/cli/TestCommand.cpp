/*
 * Runs the selected scenarios as a suite and prints a verdict for each, or rebuilds that output
 * from the results files of a suite's shards. A run selects its files, keeps the shard's share,
 * sets up and checks the outputs, and prints each result as the suite hands it over. A merge puts
 * the stored cases back in their places and prints them the same way. Both end in Conclude, which
 * gives the count, the JUnit file and the exit code. What ties them together is a case's index in
 * the whole selection, taken before the split into shards.
 */
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>

#include "tools/peisim/check/Junit.h"
#include "tools/peisim/check/Suite.h"
#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/Results.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/output/Report.h"
#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/scenario/Selection.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Names.h"
#include "tools/peisim/support/Sha256.h"
#include "tools/peisim/coverage/Coverage.h"

namespace peisim {
namespace {

using Kind = CaseResult::Kind;

// The failed expectations the console shows of one scenario without -v; --junit has all.
constexpr size_t kShownFailures = 10;

// Filled by the option parser through references to its fields, then read by RunTests once parsing
// is done.
struct TestArguments {
  std::vector<std::string> paths;
  unsigned jobs = 0;
  std::string image;
  bool isolate = false;  // the image's code in a process of its own
  std::string junit;
  std::string coverage;
  // Taken from RunOptions, so that this command's default follows the one declared there.
  double timeout = RunOptions().timeout;
  std::string filter;
  std::vector<std::string> exclude;
  bool list = false;
  Verbosity verbosity = Verbosity::kNormal;
  ShardArguments shard;
};

// The report of a case's run, as `peisim run` prints it, without colour.
class TextReport : public CaseReport {
 public:
  explicit TextReport(const Scenario &scenario) : writer_(scenario.name, scenario.description, false) {
    text_ = writer_.Title();
  }
  // Each boot is turned into text as it arrives, so no boot record is kept for the report.
  void AddBoot(const BootRecord &boot) override { text_ += writer_.Boot(boot); }
  // The summary is added to a copy, so asking for the text twice does not repeat it.
  std::string Text() const override { return text_ + writer_.Summary(); }

 private:
  ReportWriter writer_;
  std::string text_;
};

// Prints the verdicts and the closing count on standard output. Quiet drops the passes and skips,
// and verbose lengthens the failures; the closing count is the same at each level.
class Console {
 public:
  Console(Verbosity verbosity) : verbosity_(verbosity), colour_(ColourWanted(STDOUT_FILENO)) {}

  void Print(const CaseResult &result) {
    std::string out;
    switch (result.kind) {
      case Kind::kPass:
        if (verbosity_ != Verbosity::kQuiet) out = Tag(colour::kGood, "PASS") + Escaped(result.file) + "\n";
        break;
      case Kind::kSkip:
        if (verbosity_ != Verbosity::kQuiet) {
          out = Tag(colour::kWarning, "SKIP") + Escaped(result.file) + ": " + Escaped(result.skip) + "\n";
        }
        break;
      // Any kind other than pass and skip is shown as a failure, and Close counts by the same
      // rule.
      default:
        out = Failed(result);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Flushed per result, so that a reader at the other end of a pipe sees each verdict as it
    // comes and not when the buffer fills.
    std::fflush(stdout);
  }

  void Close(const std::vector<CaseResult> &results) const {
    // Indexed by the number of the kind, so the array needs a slot for each value of Kind: adding
    // one may mean making it larger.
    size_t counts[5] = {};
    for (const CaseResult &result : results) ++counts[static_cast<int>(result.kind)];
    // Counted as what is left: 10 results with 7 passes and 1 skip give "7 passed, 2 failed, 1
    // skipped".
    const size_t failed = results.size() - counts[static_cast<int>(Kind::kPass)] - counts[static_cast<int>(Kind::kSkip)];
    std::string line = std::to_string(counts[static_cast<int>(Kind::kPass)]) + " passed, " + std::to_string(failed) +
                       " failed";
    if (counts[static_cast<int>(Kind::kSkip)]) line += ", " + std::to_string(counts[static_cast<int>(Kind::kSkip)]) + " skipped";
    std::printf("%s\n", line.c_str());
  }

 private:
  std::string Tag(const char *code, const char *tag) const { return Paint(colour_, code, tag) + " "; }

  // "FAIL" and the first line, the others under it: every fault, the failed expectations up
  // to the limit and how many more.
  std::string Failed(const CaseResult &result) const {
    std::vector<std::string> lines = result.faults;
    const bool all = verbosity_ == Verbosity::kVerbose;
    // Without -v, 25 failed expectations give 10 lines and "and 15 more". Faults are not cut.
    const size_t shown = all ? result.failures.size() : std::min(result.failures.size(), kShownFailures);
    lines.insert(lines.end(), result.failures.begin(), result.failures.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < result.failures.size()) {
      lines.push_back(Escaped(result.file) + ": and " + std::to_string(result.failures.size() - shown) +
                      " more (-v shows them, --junit writes them)");
    }
    std::string out = Tag(colour::kBad, "FAIL");
    // Five spaces are the width of "FAIL" and its space, so the further lines stand under the
    // first.
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "     " : "") + lines[i] + "\n";
    if (all && !result.report.empty()) out += "\n" + result.report + "\n";
    return out;
  }

  Verbosity verbosity_;
  bool colour_;
};

// The scenarios of the paths that the selection keeps.
std::vector<ScenarioInput> Selected(const TestArguments &args) {
  const Selection selection(args.filter, args.exclude);
  const std::vector<ScenarioInput> found = FindScenarios(args.paths);
  std::vector<ScenarioInput> selected;
  for (const ScenarioInput &input : found) {
    // The name is looked up only when the selection asks for it; otherwise an empty one is passed.
    if (selection.Selects(input.label, selection.needs_name() ? ScenarioName(input) : "")) selected.push_back(input);
  }
  // Selecting nothing is an error, so that a mistyped filter does not end as a suite in which
  // nothing failed.
  if (selected.empty()) {
    throw UsageError("no scenario of the " + std::to_string(found.size()) + " found is selected" +
                     (args.filter.empty() ? "" : " by -k \"" + args.filter + "\"") +
                     (args.exclude.empty() ? "" : " and --exclude"));
  }
  return selected;
}

// Local time without a zone, at a fixed width for four-digit years. MergeTest compares these texts
// as strings, and for shards run in one time zone that orders them by time.
std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The closing count and the JUnit XML: after every result has been printed.
int Conclude(const Console &console, const std::vector<CaseResult> &results, std::optional<OutputFile> &junit,
             double seconds, const std::string &started) {
  console.Close(results);
  if (junit) {
    junit->Write(JunitXml(results, seconds, started));
    junit->Commit();
  }
  return SuiteExitCode(results);
}

// What makes a suite's work: every selected file and what it holds, in order, and the
// settings that change a result.
Json Identity(const std::vector<ScenarioInput> &files, const TestArguments &args) {
  // An array, so the order of the files is part of the hash. Callers pass the whole selection:
  // with just a shard's own files, no two shards would agree.
  Json scenarios = Json::array();
  for (const ScenarioInput &file : files) {
    std::string hash;
    try {
      hash = Sha256Hex(ReadScenarioText(file));
    } catch (const UsageError &) {
      // A marker takes the place of the hash so that one bad file does not stop the results from
      // being written. A shard that could read the file gets another scenario_hash, and merge
      // refuses the pair.
      hash = "unreadable";  // the run says why
    }
    scenarios.push_back({NameJson(file.label), hash});
  }
  // The image counts by its contents and not its path, so shards may keep the same image in
  // different places.
  return {{"scenarios", scenarios},
          {"image", args.image.empty() ? "" : Sha256Hex(ReadFile(args.image, "firmware image"))},
          {"timeout", args.timeout}};
}

int RunTests(const TestArguments &args) {
  // Selected before the split, so that a file has the same index in each shard.
  const std::vector<ScenarioInput> selected = Selected(args);
  const batch::Shard shard = ResolveShard(args.shard);
  std::vector<ScenarioInput> files;
  std::vector<uint64_t> indices;  // of each file run in `selected`
  for (size_t i = 0; i < selected.size(); ++i) {
    if (!shard.Owns(i)) continue;
    files.push_back(selected[i]);
    // If the shard owns places 1 and 3, this holds {1, 3}, and its first two results are later
    // stored under those indices.
    indices.push_back(i);
  }
  // Comes after the split, so --list with --shard prints that shard's files. It returns before the
  // image is loaded or an output is set up.
  if (args.list) {
    for (const ScenarioInput &file : files) std::printf("%s\n", Escaped(file.label).c_str());
    return kExitBootsRan;
  }
  const std::unique_ptr<sim::ModuleImage> image = LoadImage(args.image, args.isolate);
  std::optional<OutputFile> junit;
  // The outputs are set up before the suite, so that a place that is refused costs no run.
  ResultsWriter writer(args.shard.results);
  if (!args.junit.empty()) junit.emplace("--junit", args.junit, OutputFile::Mode::kAtomic);
  {
    std::vector<InputFile> inputs;
    if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
    // Goes over the whole selection and not just this shard's files, so that an output cannot
    // replace a scenario that another shard runs. Built-in scenarios are left out, having no file
    // to overwrite.
    for (const ScenarioInput &file : selected) {
      if (!file.builtin()) inputs.push_back({"scenario file", file.path});
    }
    std::vector<const OutputFile *> outputs;
    if (junit) outputs.push_back(&*junit);
    if (writer.output()) outputs.push_back(writer.output());
    CheckOutputsApart(inputs, outputs);
  }

  SuiteOptions options{args.jobs, image.get(), args.image, TimeLimitUs(args.timeout), {}};
  // Reports are built only when something can use them: the JUnit file, the results file or the -v
  // console.
  if (junit || writer.output() || args.verbosity == Verbosity::kVerbose) {
    options.reporter = [](const Scenario &scenario) { return std::make_unique<TextReport>(scenario); };
  }
  const std::string started = Now();
  // The duration comes from the steady clock, which a change of the system time does not move;
  // `started` is wall-clock time for the reader.
  const auto start = std::chrono::steady_clock::now();
  Console console(args.verbosity);
  std::optional<CoverageRun> coverage;
  if (!args.coverage.empty()) coverage.emplace(args.coverage, image.get(), args.image);
  std::vector<CaseResult> results;
  // The results are paired with `indices` by position further down, which relies on one result for
  // each file, handed over in the order of `files`.
  RunSuite(files, options, [&](const CaseResult &result) {
    console.Print(result);
    results.push_back(result);
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int exit_code = Conclude(console, results, junit, seconds, started);
  if (writer.output()) {
    Json cases = Json::array();
    for (size_t i = 0; i < results.size(); ++i) cases.push_back({{"index", indices[i]}, {"case", results[i].ToJson()}});
    // "files" is the size of the whole selection, not of this shard: MergeTest sizes its table by
    // it.
    Json results_json = {{"files", selected.size()}, {"started", started}, {"seconds", seconds}, {"cases", cases}};
    if (coverage) results_json["coverage"] = coverage->Seen();
    writer.Write("test", Identity(selected, args), shard, results_json);
  }
  if (coverage) coverage->Finish(true);
  return exit_code;
}

}  // namespace

int MergeTest(const std::vector<ShardResults> &shards, const MergeArguments &args) {
  RefuseMergeOptions("test", args, {"--junit", "-q/-v", "--coverage"});
  std::optional<OutputFile> junit;
  if (!args.junit.empty()) junit.emplace("--junit", args.junit, OutputFile::Mode::kAtomic);
  const std::vector<InputFile> inputs = ResultsInputs(shards);
  if (junit) CheckOutputsApart(inputs, {&*junit});
  // Any shard could supply this number, since equal scenario hashes mean the same list of files.
  // ReadShardResults refuses an empty list, so there is a first shard.
  const size_t files = shards.front().results.at("files").get<size_t>();
  std::vector<std::optional<CaseResult>> ordered(files);
  std::string started = shards.front().results.at("started").get<std::string>();
  double seconds = 0;
  for (const ShardResults &shard : shards) {
    for (const Json &c : shard.results.at("cases")) {
      const size_t index = c.at("index").get<size_t>();
      // The bound is tested first because the next test reads ordered[index]. The others refuse a
      // case given twice and one that belongs to another shard.
      if (index >= files || ordered[index] || !shard.shard.Owns(index)) {
        throw UsageError(shard.file + ": cases: not the files of shard " + shard.shard.Text());
      }
      ordered[index] = CaseResult::FromJson(c.at("case"));
    }
    // The merged suite starts with its earliest shard and lasts as long as its slowest, as for
    // shards run side by side: 40 s and 65 s give 65, not 105.
    started = std::min(started, shard.results.at("started").get<std::string>());
    seconds = std::max(seconds, shard.results.at("seconds").get<double>());
  }
  Console console(args.verbosity);
  std::vector<CaseResult> results;
  for (size_t i = 0; i < files; ++i) {
    // The shards are in index order, so with three of them a gap at place 5 names the file of
    // shard 2.
    if (!ordered[i]) throw UsageError(shards[i % shards.size()].file + ": cases: a scenario of the shard is missing");
    console.Print(*ordered[i]);
    results.push_back(std::move(*ordered[i]));
  }
  const int exit_code = Conclude(console, results, junit, seconds, started);
  MergeShardCoverage(shards, args, true);
  return exit_code;
}

void AddTestCommand(CLI::App &app, int &exit_code) {
  // Held by the callback through a shared pointer, because the options write into it and the
  // callback reads it after this function has returned.
  auto args = std::make_shared<TestArguments>();
  CLI::App &test = *app.add_subcommand("test", "run scenario files as checks of their expectations, in parallel");
  test.add_option("PATH", args->paths,
                  "scenario files, directories of them (*.json at any depth), or names of built-in scenarios")
      ->required()
      ->type_name("");
  test.add_option("-k,--filter", args->filter,
                  "run the scenarios whose path or name holds the words: \"recovery and not s3\" (and, or, not, "
                  "parentheses; case ignored)")
      ->type_name("EXPR");
  // Taking one pattern per --exclude keeps the words after it for PATH: in `test --exclude 'slow*'
  // dir`, dir is still a path to search.
  test.add_option("--exclude", args->exclude,
                  "leave out the scenarios whose path or folder matches the shell pattern (given again for more)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  test.add_flag("--list", args->list, "print the paths of the scenarios that would run, one a line, and run none");
  AddJobsOption(test, args->jobs);
  AddImageOption(test, args->image, &args->isolate);
  test.add_option("--junit", args->junit, "write the results as JUnit XML")->type_name("FILE");
  AddTimeoutOption(test, args->timeout);
  AddVerbosityFlags(test, args->verbosity, "print only the scenarios that fail, and the count",
                    "print every failed expectation, and the report of each scenario that fails");
  AddShardOptions(test, args->shard);
  test.footer(ExitCodes("0 every scenario passed or was skipped; 4 one failed (a bad file is reported and the others still run)"));
  AddCoverageOption(test, args->coverage);
  test.callback([args, &exit_code] { exit_code = RunTests(*args); });
}

}  // namespace peisim
