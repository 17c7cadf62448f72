/*
 * Cuts the power at the persistent writes of each scenario and reports the properties that break,
 * or rebuilds that report from the results of several shards. RunPowercut parses all scenarios and
 * checks the outputs against the inputs before it boots anything, then takes the scenarios in
 * order: plain run check, cuts, emitted files, report, saved results. Cut points are numbered on
 * from one scenario to the next, and a shard's share is decided by that number. MergePowercut
 * joins the saved parts and feeds the same Printer, so both ways print alike and choose the exit
 * code by the same rule.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/Results.h"
#include "tools/peisim/coverage/Coverage.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Emit.h"
#include "tools/peisim/explore/Expectations.h"
#include "tools/peisim/explore/Powercut.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/scenario/ScenarioFiles.h"
#include "tools/peisim/support/Sha256.h"

namespace peisim {
namespace {

// An empty image, json, emit or coverage means the option was not given.
struct PowercutArguments {
  std::vector<std::string> scenarios;
  std::string image;
  bool isolate = false;  // the image's code in a process of its own
  std::string json;
  std::string emit;  // a directory for a scenario file of every cut point that breaks a property
  std::string coverage;
  explore::PowercutOptions options;
  ShardArguments shard;
};

// Writes every cut point that breaks a property as a scenario file; returns how many.
size_t EmitBreakingCuts(const explore::ScenarioEmitter &emitter, const ScenarioInput &source,
                        const explore::PowercutResult &result) {
  const Json document = ParseJsonText(ReadScenarioText(source));
  size_t written = 0;
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    // cuts and results run in parallel: entry i of one belongs to entry i of the other.
    if (result.results[i].breaches.empty()) continue;
    emitter.Write(result.name + "-" + explore::CutName(result, i), explore::CutDocument(document, result, i));
    ++written;
  }
  return written;
}

// The outputs of every scenario's result, in order: what a run and a merge both print.
class Printer {
 public:
  // Keeps a reference to the caller's optional, which must outlive the printer. It is empty when
  // no JSON is wanted.
  explicit Printer(std::optional<OutputFile> &json) : json_(json) {}

  // The failed expectations of the scenario's run without a cut, then its report.
  void Show(const explore::PowercutResult &result, const explore::PlainRunCheck &check) {
    // Goes to stderr, so JSON on standard output is not disturbed.
    for (const std::string &line : check.lines) std::fprintf(stderr, "peisim: %s\n", line.c_str());
    expected_ = std::max(expected_, check.exit_code);
    if (json_) all_.push_back(explore::PowercutJson(result));
    // A blank line separates the reports: the first gets none, each later one starts with it.
    const std::string report = (shown_++ ? "\n" : "") + explore::PowercutReport(result, ColourWanted(STDOUT_FILENO));
    // With --json - the report is left out, since standard output must then hold the JSON document
    // and nothing else.
    if (!(json_ && json_->is_stdout())) std::fwrite(report.data(), 1, report.size(), stdout);
    FlushStdout();
    broken_ = broken_ || result.broken();
  }

  // Writes --json; the exit code.
  int Finish() {
    // The JSON is one document over all scenarios, so it can be written only after the last Show.
    if (json_) {
      json_->Write(Json{{"scenarios", all_}}.dump(2) + "\n");
      json_->Commit();
    }
    // A module fault in a plain run outranks everything. Next comes a broken property, which hides
    // any other code from the expectations; without one, the highest code of the plain runs is
    // returned.
    if (expected_ == kExitModuleFault) return kExitModuleFault;
    return broken_ ? kExitCheckFailed : expected_;
  }

 private:
  std::optional<OutputFile> &json_;
  Json all_ = Json::array();
  size_t shown_ = 0;
  bool broken_ = false;
  int expected_ = kExitBootsRan;
};

// The part of a result a shard booted: its own cut points only, as its report shows them.
explore::PowercutResult ShardPart(const explore::PowercutResult &result, const explore::PowercutOptions &options) {
  // Copies everything first, to keep the name and the other fields, then refills the two lists
  // together so that they stay parallel.
  explore::PowercutResult part = result;
  part.cuts.clear();
  part.results.clear();
  for (size_t i = 0; i < result.cuts.size(); ++i) {
    // Ownership goes by the number across the whole run, not within the scenario: with first_cut
    // 5, the cut at index 2 is asked for as 7.
    if (!options.shard.Owns(options.first_cut + i)) continue;
    part.cuts.push_back(result.cuts[i]);
    part.results.push_back(result.results[i]);
  }
  return part;
}

int RunPowercut(const PowercutArguments &args) {
  std::vector<std::pair<ScenarioInput, Scenario>> scenarios;
  // Identifies the work by content: hashes of the scenario texts in the order given, and of the
  // image. The same files under other paths give the same identity; another order of scenarios
  // does not.
  Json identity = {{"scenarios", Json::array()},
                        {"image", args.image.empty() ? "" : Sha256Hex(ReadFile(args.image, "firmware image"))}};
  // Every scenario is read and parsed before anything boots, so a bad last file stops the run at
  // once and not after the work on the others.
  for (const std::string &given : args.scenarios) {
    ScenarioInput source = FindScenario(given);
    const std::string text = ReadScenarioText(source);
    Scenario scenario = ParseScenarioFile(source.label, text, source.path);
    identity["scenarios"].push_back(Sha256Hex(text));
    scenarios.emplace_back(std::move(source), std::move(scenario));
  }
  explore::PowercutOptions options = args.options;
  options.shard = ResolveShard(args.shard);
  ResultsWriter results(args.shard.results);
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  std::vector<InputFile> inputs;
  for (const auto &[source, scenario] : scenarios) inputs.push_back({"scenario file", source.label});
  if (!args.image.empty()) inputs.push_back({"firmware image", args.image});
  std::vector<const OutputFile *> outputs;
  if (json) outputs.push_back(&*json);
  if (results.output()) outputs.push_back(results.output());
  // Has to come before the first write, so that no output can overwrite a scenario, the image or
  // another output.
  CheckOutputsApart(inputs, outputs);
  const auto image = LoadImage(args.image, args.isolate);
  for (const auto &[source, scenario] : scenarios) {
    if (image) CheckRootComplex(*image, scenario, args.image);
  }
  std::optional<explore::ScenarioEmitter> emitter;
  // A single source path is passed on only when there is one scenario; with several, no one path
  // fits all emitted files.
  if (!args.emit.empty()) emitter.emplace(args.emit, scenarios.size() == 1 ? scenarios[0].first.path : "", inputs);
  std::optional<CoverageRun> coverage;
  if (!args.coverage.empty()) coverage.emplace(args.coverage, image.get(), args.image);
  const bool sharded = !args.shard.part.empty();
  Printer printer(json);
  Json saved = Json::array();
  for (const auto &[source, scenario] : scenarios) {
    const std::string name = scenario.name.empty() ? source.name : scenario.name;
    explore::PlainRunCheck check;
    if (scenario.HasExpectations()) {
      // The scenario as it stands is the run without a cut: its expect holds there.
      check = explore::CheckPlainRun(scenario, source.label, image.get());
    }
    const explore::PowercutResult result = explore::Powercut(name, scenario, image.get(), options);
    // Gets the full result and not the shard's part, so index i, from which the file's name is
    // made, is the position in the whole list of cuts.
    if (emitter) EmitBreakingCuts(*emitter, source, result);
    // A shard shows its own cut points only, so its report and exit code speak for its part of the
    // work, not for the whole run.
    printer.Show(sharded ? ShardPart(result, options) : result, check);
    saved.push_back({{"check", {{"exit_code", check.exit_code}, {"lines", check.lines}}},
                     {"result", explore::SavedPowercut(result, options)}});
    // Comes last in the loop because ShardPart and SavedPowercut still need this scenario's start.
    // It adds the full number of cuts, not the shard's share: if the first scenario starts at 0
    // and has 5 cuts, the second starts at 5 in every shard.
    options.first_cut += result.cuts.size();
  }
  const int exit_code = printer.Finish();
  if (coverage) coverage->Finish(!(json && json->is_stdout()));
  Json shard_results = {{"scenarios", saved}};
  if (coverage) shard_results["coverage"] = coverage->Seen();
  // Written whatever the exit code is, so a shard that found a broken property can still be
  // merged.
  results.Write("powercut", identity, options.shard, shard_results);
  return exit_code;
}

}  // namespace

int MergePowercut(const std::vector<ShardResults> &shards, const MergeArguments &args) {
  // Comes before any output is opened, so a refused option leaves no file behind.
  RefuseMergeOptions("powercut", args, {"--json", "--coverage"});
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  const std::vector<InputFile> inputs = ResultsInputs(shards);
  if (json) CheckOutputsApart(inputs, {&*json});
  Printer printer(json);
  // The first shard sets the number of scenarios; the loop below holds every shard to it.
  const size_t count = shards.front().results.at("scenarios").size();
  for (size_t i = 0; i < count; ++i) {
    // Both are filled up over all shards: each call adds the cut points its shard booted and marks
    // them in loaded.
    explore::PowercutResult result;
    std::vector<bool> loaded;
    for (const ShardResults &shard : shards) {
      const Json &scenarios = shard.results.at("scenarios");
      // Any failure is reported again with the shard's file and the scenario's index, which the
      // inner message lacks.
      try {
        if (scenarios.size() != count) throw std::invalid_argument("another number of scenarios");
        explore::LoadSavedPowercut(scenarios[i].at("result"), result, loaded);
      } catch (const std::exception &e) {
        throw UsageError(shard.file + ": scenarios[" + std::to_string(i) + "]: " + e.what());
      }
    }
    // An entry still false means a gap: with three cuts and loaded at true, false, true, the
    // second was booted by no shard and the merge stops.
    if (std::find(loaded.begin(), loaded.end(), false) != loaded.end()) {
      throw UsageError(shards.front().file + ": scenarios[" + std::to_string(i) + "]: a cut point no shard booted");
    }
    // The first shard's check stands for all, because every shard makes the plain run itself; only
    // the cuts are divided.
    const Json &check = shards.front().results.at("scenarios")[i].at("check");
    printer.Show(result, {check.at("exit_code").get<int>(), check.at("lines").get<std::vector<std::string>>()});
  }
  const int exit_code = printer.Finish();
  MergeShardCoverage(shards, args, !(json && json->is_stdout()));
  return exit_code;
}

void AddPowercutCommand(CLI::App &app, int &exit_code) {
  // Shared with the callback, which runs after this function has returned and reads what the
  // options stored.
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
  AddImageOption(command, args->image, &args->isolate);
  AddJobsOption(command, args->options.workers);
  AddShardOptions(command, args->shard);
  AddCoverageOption(command, args->coverage);
  command.footer(ExitCodes("0 every cut point keeps every property; 4 one breaks one"));
  command.callback([args, &exit_code] { exit_code = RunPowercut(*args); });
}

}  // namespace peisim
