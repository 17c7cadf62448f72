/*
 * Explores each point of a scenario's vary and groups the outcomes into classes, in one run or as
 * shards merged later. A run first refuses options that do not go together, then opens its
 * outputs, loads the image, checks the plain run's expectations and explores. What follows depends
 * on the mode: a whole run may emit scenarios and compare its class table with the pin file, while
 * a shard stores its findings for the merge, which rebuilds the exploration from the scenario text
 * stored with them. Both end in one function that prints the report and ranks the failures into an
 * exit code.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/Results.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/explore/RegressionSuite.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Emit.h"
#include "tools/peisim/explore/Expectations.h"
#include "tools/peisim/explore/Explore.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/scenario/ScenarioFiles.h"
#include "tools/peisim/support/Sha256.h"

namespace peisim {
namespace {

struct ExploreArguments {
  std::string scenario;
  std::string image;
  bool isolate = false;  // the image's code in a process of its own
  std::string csv, json;
  std::string emit;                // a directory for scenario files of the first point of each class
  std::optional<uint64_t> point;   // with emit: this point alone, without exploring
  bool pin = false;                // write the class table to the pin file beside the scenario
  std::string emit_suite;          // a directory for a regression suite made from the exploration
  std::string coverage;            // the directory of the module's coverage
  explore::ExploreOptions options;
  ShardArguments shard;
};

// The first boot with an `expect`, as a path, or "expect_exit".
std::string FirstExpectation(const Scenario &scenario) {
  // Used only to name the place in an error message: if boots[2] is the first with an expectation,
  // it gives "boots[2].expect". The fallback is right only when the caller knows that the scenario
  // has expectations.
  for (size_t i = 0; i < scenario.expectations().size(); ++i) {
    if (scenario.expectations()[i]) return "boots[" + std::to_string(i) + "].expect";
  }
  return "expect_exit";
}

// The file beside an explore file that pins its class table.
std::string PinFile(const ScenarioInput &source) { return source.path + ".pin"; }

// Writes the class table to the pin file, or checks it against the pin file when there is
// one; returns whether it holds.
bool PinOrCheck(const ExploreArguments &args, const ScenarioInput &source, const Exploration &exploration,
                const explore::ExploreResult &result, const std::vector<InputFile> &inputs, std::string &report) {
  // A scenario without a path, such as a built-in one, has no place for a pin file, so its table
  // counts as holding. RunExplore refuses --pin for it beforehand.
  if (source.path.empty()) return true;
  const std::string pin_file = PinFile(source), pin_name = Escaped(pin_file);
  const Json found = explore::PinnedClasses(exploration, result);
  // Pinning replaces the check: the new table is written over whatever was pinned and is not
  // compared with it.
  if (args.pin) {
    OutputFile pin("--pin", pin_file, OutputFile::Mode::kAtomic);
    CheckOutputsApart(inputs, {&pin});
    pin.Write(found.dump(1) + "\n");
    pin.Commit();
    report += "Pinned the class table in " + pin_name + ".\n";
    return true;
  }
  std::error_code error;
  // Without a pin file there is nothing to hold to, so an exploration that was never pinned
  // passes.
  if (!std::filesystem::exists(pin_file, error)) return true;
  Json pinned;
  try {
    pinned = ParseJsonText(ReadFile(pin_file, "pin file"));
  } catch (const InputError &e) {
    throw UsageError(pin_file + ": " + e.where() + ": " + e.message());
  }
  // Each difference goes to standard error, while the report gets one sentence with their number.
  // So the details are still seen when the report is left out for an output on standard output.
  const std::vector<std::string> differences = explore::PinDifferences(pinned, found);
  for (const std::string &line : differences) {
    std::fprintf(stderr, "peisim: %s: %s\n", pin_name.c_str(), Escaped(line).c_str());
  }
  report += differences.empty() ? "The class table is the one pinned in " + pin_name + ".\n"
                                : "The class table differs from the one pinned in " + pin_name + " (" +
                                      std::to_string(differences.size()) +
                                      (differences.size() == 1 ? " difference" : " differences") +
                                      "); --pin pins it anew.\n";
  return differences.empty();
}

// Writes the first run of every class, or point `point` alone, as a scenario file.
void EmitScenarios(const ExploreArguments &args, const ScenarioInput &source, const Exploration &exploration,
                   const explore::ExploreResult *result, sim::ModuleImage *image,
                   const std::vector<InputFile> &inputs) {
  // A null `result` means a single point, and then args.point must be set because it is read
  // without a test. With a result, the files come from its classes.
  const explore::ScenarioEmitter emitter(args.emit, source.path, inputs);
  const std::string name = exploration.base.name.empty() ? source.name : exploration.base.name;
  if (!result) {
    emitter.Write(name + "-point-" + std::to_string(*args.point),
                  explore::RunDocument(exploration, *args.point, "", image));
    return;
  }
  for (size_t i = 0; i < result->classes.size(); ++i) {
    const explore::OutcomeClass &c = result->classes[i];
    // Files are numbered from 1 though the classes are indexed from 0: the first class becomes
    // "NAME-class-1". The point's own number, used in "NAME-point-7", counts from 0.
    emitter.Write(name + "-class-" + std::to_string(i + 1),
                  explore::RunDocument(exploration, c.first_point, c.first_fail, image));
  }
}

void PrintCheckLines(const std::vector<std::string> &lines) {
  for (const std::string &line : lines) std::fprintf(stderr, "peisim: %s\n", line.c_str());
}

// Prints the report unless an output goes to standard output; the exit code.
int Finish(const std::string &report, const explore::ExploreResult &result, int expected, bool pins_hold,
           const std::optional<OutputFile> &csv, const std::optional<OutputFile> &json,
           const std::function<void(bool stdout_free)> &after_report = {}) {
  // An output on standard output must not be mixed with other text. The same flag goes to
  // `after_report`, so that what it prints keeps to this too.
  const bool stdout_free = !(csv && csv->is_stdout()) && !(json && json->is_stdout());
  if (stdout_free) std::fwrite(report.data(), 1, report.size(), stdout);
  FlushStdout();
  // Runs after the report is flushed, so its text follows the report, and before any return, so
  // coverage and the suite are written even when the exploration failed.
  if (after_report) after_report(stdout_free);
  // The order ranks the outcomes. A module fault wins, whether a point or the plain run had it;
  // then a broken invariant, then a changed class table, and last the plain run's own code. A run
  // with both a fault and a broken invariant thus returns kExitModuleFault.
  if (result.faulted || expected == kExitModuleFault) return kExitModuleFault;
  for (uint64_t n : result.violating_points) {
    if (n) return kExitCheckFailed;
  }
  return pins_hold ? expected : kExitCheckFailed;
}

// What makes the work of an exploration: shards of one exploration share it.
Json Identity(const std::string &text, const Exploration &exploration, const explore::ExploreOptions &options,
                   const std::string &image) {
  // The scenario and the image count by content, not by path. fail_each must be the value in
  // effect, from the command line or the scenario, so the caller passes its merged options and not
  // the raw arguments.
  return {{"scenario", Sha256Hex(text)},
          {"points", exploration.points()},
          {"fail_each", options.fail_each},
          {"image", image.empty() ? "" : Sha256Hex(ReadFile(image, "firmware image"))}};
}

// The order matters: options that cannot go together are refused before an output is opened, and
// the outputs are checked against the inputs before the image is loaded and the first boot runs.
int RunExplore(const ExploreArguments &args) {
  const ScenarioInput source = FindScenario(args.scenario);
  const std::string text = ReadScenarioText(source);
  Exploration exploration;
  try {
    exploration = ParseExploration(text, source.path);
  } catch (const InputError &e) {
    throw UsageError(source.label + ": " + e.where() + ": " + e.message());
  }
  const batch::Shard shard = ResolveShard(args.shard);
  // --results alone also counts: such a run covers the whole work but takes the shard's path
  // below, with neither emitted files nor a pin check.
  const bool sharded = !args.shard.part.empty() || !args.shard.results.empty();
  if (sharded && (args.pin || !args.emit.empty() || !args.emit_suite.empty())) {
    throw UsageError(std::string(args.pin ? "--pin" : !args.emit.empty() ? "--emit" : "--emit-suite") +
                     ": a shard finds a part of the classes: give it to the merge's one-machine run instead");
  }
  // Only vary rules expectations out. A scenario that has fail_each but no vary keeps them, as its
  // plain run is still the scenario as written.
  if (exploration.base.HasExpectations() && !exploration.paths.empty()) {
    throw UsageError(source.label + ": " + FirstExpectation(exploration.base) +
                     ": explore checks no expect on the points of vary, each of which boots differently: "
                     "pin its class table with --pin, or check the scenario without vary with peisim run");
  }
  if (args.pin && source.path.empty()) {
    throw UsageError("--pin: " + source.name + " is a built-in scenario: copy it to a file (peisim show) to pin it");
  }
  if (args.point && args.emit.empty()) throw UsageError("--point: give --emit DIR to write the point to");
  if (args.point && !args.emit_suite.empty()) throw UsageError("--point: --emit-suite takes the whole exploration");
  // Points count from 0, so with 12 points the last is 11 and 12 is refused.
  if (args.point && *args.point >= exploration.points()) {
    throw UsageError("--point: " + std::to_string(*args.point) + " is not a point: the exploration has " +
                     std::to_string(exploration.points()) + (exploration.points() == 1 ? " point" : " points") +
                     ", numbered from 0");
  }
  explore::ExploreOptions options = args.options;
  // Either the flag or the scenario file turns this on; neither can turn off the other.
  options.fail_each = options.fail_each || exploration.fail_each;
  options.shard = shard;
  ResultsWriter results(args.shard.results);
  // Findings are kept only when a results file will take them; a run that only reports has no use
  // for them.
  options.keep_findings = results.output() != nullptr;
  std::optional<OutputFile> csv, json;
  if (!args.csv.empty()) csv.emplace("--csv", args.csv, OutputFile::Mode::kInPlace);
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kInPlace);
  std::vector<InputFile> inputs = {{"scenario file", args.scenario}};
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  std::vector<const OutputFile *> outputs;
  if (csv) outputs.push_back(&*csv);
  if (json) outputs.push_back(&*json);
  if (results.output()) outputs.push_back(results.output());
  CheckOutputsApart(inputs, outputs);
  // Two formats on one stream could not be told apart by a reader.
  if (csv && json && csv->is_stdout() && json->is_stdout()) {
    throw UsageError("only one of --csv and --json can go to standard output");
  }
  options.csv = csv ? &*csv : nullptr;
  options.json = json ? &*json : nullptr;
  // A merge can write CSV or JSON only from rows that the shards kept, so a shard keeps them when
  // it was itself asked for one of the two. The results file records this choice as "rows".
  options.keep_rows = options.keep_findings && (csv || json);
  options.most_kept_rows = kLargestResultsFile;
  const auto image = LoadImage(args.image, args.isolate);
  if (image) CheckRootComplex(*image, exploration, args.image);
  // Writes one scenario file and stops: no plain run is checked, nothing is explored, and the
  // outcome of the point does not show in the exit code.
  if (args.point) {
    EmitScenarios(args, source, exploration, nullptr, image.get(), inputs);
    return kExitBootsRan;
  }
  explore::PlainRunCheck check;
  if (exploration.base.HasExpectations()) {
    // Without vary the scenario as it stands is the plain run of point 0: its expect holds there.
    check = explore::CheckPlainRun(exploration.base, source.label, image.get());
    PrintCheckLines(check.lines);
  }
  // The plain run's verdict is carried to the end, where Finish returns it if nothing worse was
  // found. Without expectations, `check` keeps its initial values.
  const int expected = check.exit_code;
  // The suite needs the blocks the exploration ran: coverage is measured for it as well.
  std::optional<CoverageRun> coverage;
  // Has to exist before Explore runs, or the exploration's boots would not be measured. With
  // --emit-suite alone the directory is empty.
  if (!args.coverage.empty() || !args.emit_suite.empty()) coverage.emplace(args.coverage, image.get(), args.image);
  // Made before the exploration, so that anything its constructor refuses is known before the long
  // run.
  const std::optional<explore::ScenarioEmitter> suite_emitter =
      args.emit_suite.empty() ? std::nullopt
                              : std::make_optional<explore::ScenarioEmitter>(args.emit_suite, source.path, inputs);
  explore::ExploreResult result = explore::Explore(exploration, image.get(), options);
  const std::string name = exploration.base.name.empty() ? source.name : exploration.base.name;
  const auto after_report = [&](bool stdout_free) {
    // The table is printed only when --coverage was given: with --emit-suite alone coverage is
    // measured but the user did not ask to see it.
    if (coverage) coverage->Finish(stdout_free && !args.coverage.empty());
    if (!suite_emitter) return;
    const explore::EmittedSuite suite =
        explore::EmitSuite(*suite_emitter, name, exploration, result, image.get(), options.workers);
    const std::string suite_report = "\n" + explore::SuiteReport(args.emit_suite, suite);
    if (stdout_free) std::fwrite(suite_report.data(), 1, suite_report.size(), stdout);
    FlushStdout();
  };
  if (!sharded) {
    if (!args.emit.empty()) EmitScenarios(args, source, exploration, &result, image.get(), inputs);
    std::string report = explore::ExploreReport(name, exploration, result, ColourWanted(STDOUT_FILENO));
    // Adds its sentence to `report`, so it must run before Finish prints the report.
    const bool pins_hold = PinOrCheck(args, source, exploration, result, inputs, report);
    return Finish(report, result, expected, pins_hold, csv, json, after_report);
  }
  // Holds what the merge needs without the scenario file: the text itself, and an absolute path,
  // because the merge may run in another directory and looks for the pin file beside it. An empty
  // path stays empty, which keeps the pin check off. The findings are moved out, so `result` has
  // none after this.
  Json shard_results = {{"name", NameJson(name)},
                              {"label", NameJson(source.label)},
                              {"path", NameJson(source.path.empty() ? "" : std::filesystem::absolute(source.path).string())},
                              {"scenario", text},
                              {"expected", expected},
                              {"expected_lines", check.lines},
                              {"rows", options.keep_rows},
                              {"findings", std::move(result.findings)}};
  // Taken here because Finish, called below, closes the coverage through after_report.
  if (coverage) shard_results["coverage"] = coverage->Seen();
  results.Write("explore", Identity(text, exploration, options, args.image), options.shard, std::move(shard_results));
  // A shard's classes are a part of the table: neither pinned nor checked against a pin.
  return Finish(explore::ExploreReport(name, exploration, result, ColourWanted(STDOUT_FILENO)), result, expected, true,
                csv, json, after_report);
}

}  // namespace

int MergeExplore(const std::vector<ShardResults> &shards, const MergeArguments &args) {
  RefuseMergeOptions("explore", args, {"--csv", "--json", "--coverage"});
  const Json &first = shards.front().results;
  ScenarioInput source;
  source.label = NameFromJson(first.at("label"));
  source.path = NameFromJson(first.at("path"));
  Exploration exploration;
  try {
    // Parses the text the shard stored, not the file, so a scenario edited since then does not
    // change what is merged. The path serves for the files that the text names.
    exploration = ParseExploration(first.at("scenario").get<std::string>(), source.path);
  } catch (const InputError &e) {
    throw UsageError(source.label + ": " + e.where() + ": " + e.message());
  }
  std::optional<OutputFile> csv, json;
  if (!args.csv.empty()) csv.emplace("--csv", args.csv, OutputFile::Mode::kInPlace);
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kInPlace);
  const std::vector<InputFile> inputs = ResultsInputs(shards);
  std::vector<const OutputFile *> outputs;
  if (csv) outputs.push_back(&*csv);
  if (json) outputs.push_back(&*json);
  CheckOutputsApart(inputs, outputs);
  if (csv && json && csv->is_stdout() && json->is_stdout()) {
    throw UsageError("only one of --csv and --json can go to standard output");
  }
  std::vector<Json> parts;
  for (const ShardResults &shard : shards) {
    // Rows matter only when a point-by-point output is asked for; without --csv and --json, shards
    // that kept none still merge.
    if ((csv || json) && !shard.results.at("rows").get<bool>()) {
      throw UsageError(shard.file + ": keeps no point's row: run the shards with --csv or --json to merge them");
    }
    parts.push_back(shard.results.at("findings"));
  }
  explore::ExploreOptions options;
  options.csv = csv ? &*csv : nullptr;
  options.json = json ? &*json : nullptr;
  // Each shard ran the same check of the plain run, so the first one's lines are printed once
  // instead of once a shard.
  PrintCheckLines(first.at("expected_lines").get<std::vector<std::string>>());
  const explore::ExploreResult result = explore::MergeExplorations(exploration, parts, options);
  // Left at its defaults, with pin false, so PinOrCheck can only compare: a merge never writes a
  // pin file.
  ExploreArguments check;
  std::string report = explore::ExploreReport(NameFromJson(first.at("name")), exploration, result, ColourWanted(STDOUT_FILENO));
  const bool pins_hold = PinOrCheck(check, source, exploration, result, inputs, report);
  // The expected code comes from the first shard for the same reason as its lines. Coverage is
  // merged in the callback, so that its table follows the report.
  return Finish(report, result, first.at("expected").get<int>(), pins_hold, csv, json,
                [&](bool stdout_free) { MergeShardCoverage(shards, args, stdout_free); });
}

void AddExploreCommand(CLI::App &app, int &exit_code) {
  // The options below bind to fields of this object, which CLI11 fills during the parse; the
  // action's copy of the pointer keeps it alive until then. Which options go together is not
  // settled here but in RunExplore.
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
  command.add_option("--emit", args->emit,
                     "write the first run of each class as a scenario file into DIR, to replay with peisim run")
      ->type_name("DIR");
  // The field is an optional, so that point 0 can be told from no --point at all.
  command.add_option("--point", args->point, "with --emit: write point N alone (numbered from 0, as --csv and --json number them), without exploring")
      ->type_name("N");
  command.add_flag("--pin", args->pin,
                   "write the class table to SCENARIO.pin, which later runs check (exit 4 when the classes changed)");
  command.add_option("--emit-suite", args->emit_suite,
                     "write a regression suite into DIR: each class's first run, then the points that run blocks "
                     "the suite lacks, every boot's expect blessed")
      ->type_name("DIR");
  AddImageOption(command, args->image, &args->isolate);
  AddJobsOption(command, args->options.workers);
  AddShardOptions(command, args->shard);
  AddCoverageOption(command, args->coverage);
  command.footer(ExitCodes("0 every invariant holds on every point; 1 a point ended in a module fault; 4 another invariant broke"));
  command.callback([args, &exit_code] { exit_code = RunExplore(*args); });
}

}  // namespace peisim
