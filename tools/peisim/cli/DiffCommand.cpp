/*
 * Compares two builds of the module over a set of scenarios, in one run or as shards merged later.
 * A run finds the files, parses those its shard owns, boots them on both sides and reports; with a
 * results file it also records each input's index among the files found. The merge puts the
 * shards' files back into slots by that index, so that its report has the order of a single run.
 * Both ways end in the same function, which prints the report, writes the JSON and picks the exit
 * code.
 */
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "tools/peisim/cli/Commands.h"
#include "tools/peisim/cli/Results.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/explore/Diff.h"
#include "tools/peisim/output/Colour.h"
#include "tools/peisim/scenario/InputFile.h"
#include "tools/peisim/scenario/ScenarioFiles.h"
#include "tools/peisim/support/Sha256.h"

namespace peisim {
namespace {

struct DiffArguments {
  std::vector<std::string> images;
  std::vector<std::string> paths;
  std::string json;
  explore::DiffOptions options;
  ShardArguments shard;
};

// The report, then --json; the exit code.
int Conclude(const std::string &a, const std::string &b, const explore::DiffResult &result,
             std::optional<OutputFile> &json, bool bad_file) {
  const std::string report = explore::DiffReport(a, b, result, ColourWanted(STDOUT_FILENO));
  // With --json - the JSON has standard output to itself, so the report is left out.
  if (!(json && json->is_stdout())) std::fwrite(report.data(), 1, report.size(), stdout);
  FlushStdout();
  if (json) {
    // The file was opened in atomic mode, so Commit must follow the write to finish it.
    json->Write(explore::DiffJson(a, b, result).dump(2) + "\n");
    json->Commit();
  }
  // A bad file outranks the comparison: the code is that of bad input even when the other
  // scenarios differ, as the comparison was not of everything asked for.
  if (bad_file) return kExitUsage;
  return result.different ? kExitCheckFailed : kExitBootsRan;
}

int RunDiff(const DiffArguments &args) {
  // Checked here because the option itself only requires one --image. The code below counts on one
  // or two entries.
  if (args.images.empty() || args.images.size() > 2) {
    throw UsageError("diff compares two builds: give --image A, and --image B or nothing for the host build");
  }
  const batch::Shard shard = ResolveShard(args.shard);
  // A file that is not a scenario is said and left out; the others are still compared.
  std::vector<explore::DiffInput> inputs;
  std::vector<uint64_t> indices;  // of each input among the files found
  std::vector<std::string> bad_files;
  Json bad_indexed = Json::array();  // [index among the files found, message]
  Json identity = {{"scenarios", Json::array()}, {"images", Json::array()}};
  const std::vector<ScenarioInput> found = FindScenarios(args.paths);
  // The index counts all the files found, bad ones and other shards' included. Ownership and the
  // merge both rest on it, so each shard must find the same files in the same order.
  for (size_t i = 0; i < found.size(); ++i) {
    const ScenarioInput &source = found[i];
    std::string text;
    // A file that cannot be read is hashed as empty text here, so that a shard that does not own
    // it can go on. Its owner reads it again below, where a failure is not swallowed.
    try {
      text = ReadScenarioText(source);
    } catch (const UsageError &) {
    }
    // Added before the ownership test: the identity describes the whole work, so shards of one run
    // agree on it whichever files they own.
    identity["scenarios"].push_back({NameJson(source.label), Sha256Hex(text)});
    if (!shard.Owns(i)) continue;
    try {
      inputs.push_back({source.label, ParseExploration(ReadScenarioText(source), source.path)});
      indices.push_back(i);
    } catch (const InputError &e) {
      // The UsageError is never thrown; it is made only for its text. The merge prints the stored
      // message again, so it is kept with the file's index.
      bad_files.push_back(UsageError(source.label + ": " + e.where() + ": " + e.message()).what());
      bad_indexed.push_back({i, bad_files.back()});
    }
  }
  for (const std::string &line : bad_files) std::fprintf(stderr, "peisim: %s\n", line.c_str());
  // A shard may own nothing, as when two files are split among three shards, and must still write
  // its results. For shards the merge makes this check over all the files.
  if (inputs.empty() && args.shard.part.empty()) throw UsageError("diff: no scenario to compare");
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  ResultsWriter results(args.shard.results);
  std::vector<InputFile> files;
  for (const explore::DiffInput &input : inputs) files.push_back({"scenario file", input.label});
  for (const std::string &image : args.images) {
    files.push_back({"firmware image", image});
    // An image counts by its content, so a copy under another path gives the same identity.
    identity["images"].push_back(Sha256Hex(ReadFile(image, "firmware image")));
  }
  std::vector<const OutputFile *> outputs;
  if (json) outputs.push_back(&*json);
  if (results.output()) outputs.push_back(results.output());
  // Checked before any image is loaded, so that a refusal costs no boots.
  CheckOutputsApart(files, outputs);
  const auto image_a = LoadImage(args.images[0]);
  // With one --image the second side has no image, which stands for the host build. The sides
  // below only borrow these pointers, so both images must outlive the comparison.
  const auto image_b = args.images.size() > 1 ? LoadImage(args.images[1]) : nullptr;
  for (const explore::DiffInput &input : inputs) {
    CheckRootComplex(*image_a, input.exploration, args.images[0]);
    if (image_b) CheckRootComplex(*image_b, input.exploration, args.images[1]);
  }
  const explore::DiffSide a{args.images[0], image_a.get()};
  const explore::DiffSide b{args.images.size() > 1 ? args.images[1] : "host build", image_b.get()};
  const explore::DiffResult result = explore::Diff(inputs, a, b, args.options);
  const int exit_code = Conclude(a.label, b.label, result, json, !bad_files.empty());
  // MergeDiff reads these keys by name, so the two must change together. The entries of indices go
  // with the files of the result, one to one and in the same order.
  results.Write("diff", identity, shard,
                {{"a", NameJson(a.label)}, {"b", NameJson(b.label)}, {"found", found.size()}, {"indices", indices},
                 {"bad_files", bad_indexed}, {"result", result.ToJson()}});
  return exit_code;
}

}  // namespace

int MergeDiff(const std::vector<ShardResults> &shards, const MergeArguments &args) {
  RefuseMergeOptions("diff", args, {"--json"});
  std::optional<OutputFile> json;
  if (!args.json.empty()) json.emplace("--json", args.json, OutputFile::Mode::kAtomic);
  const std::vector<InputFile> inputs = ResultsInputs(shards);
  if (json) CheckOutputsApart(inputs, {&*json});
  const Json &first = shards.front().results;
  // One slot for each file found. A slot still empty after all shards are read belongs to a file
  // with no comparison, such as a bad one.
  std::vector<std::optional<explore::DiffResult>> files(first.at("found").get<size_t>());
  std::map<size_t, std::string> bad;  // by the index of the file
  for (const ShardResults &shard : shards) {
    try {
      const explore::DiffResult result = explore::DiffResult::FromJson(shard.results.at("result"));
      const auto indices = shard.results.at("indices").get<std::vector<size_t>>();
      if (indices.size() != result.files.size()) throw std::invalid_argument("not one index a file");
      for (size_t j = 0; j < indices.size(); ++j) {
        // The range is tested first, as the other tests use the index. A filled slot means two
        // claims to one file. With indices [0, 2], the result's file 0 goes to slot 0 and its file
        // 1 to slot 2.
        if (indices[j] >= files.size() || files[indices[j]] || !shard.shard.Owns(indices[j])) {
          throw std::invalid_argument("not the files of shard " + shard.shard.Text());
        }
        files[indices[j]] = result.File(j);
      }
    } catch (const std::exception &e) {
      throw UsageError(shard.file + ": result: " + e.what());
    }
    for (const Json &b : shard.results.at("bad_files")) bad[b.at(0).get<size_t>()] = b.at(1).get<std::string>();
  }
  // The map is ordered by index, so the messages come out in the order the files were found, not
  // shard by shard.
  for (const auto &[index, line] : bad) std::fprintf(stderr, "peisim: %s\n", line.c_str());
  explore::DiffResult result;
  for (const auto &file : files) {
    if (file) result.Append(*file);
  }
  if (result.files.empty()) throw UsageError("diff: no scenario to compare");
  return Conclude(NameFromJson(first.at("a")), NameFromJson(first.at("b")), result, json, !bad.empty());
}

void AddDiffCommand(CLI::App &app, int &exit_code) {
  auto args = std::make_shared<DiffArguments>();
  CLI::App &command = *app.add_subcommand(
      "diff", "boot every scenario under PATHs on two builds of the module and compare their traces");
  // A vector option would otherwise take all the words after it. With one value for each --image,
  // "--image a.fd dir" leaves dir to PATH.
  command.add_option("--image", args->images, "a firmware image (give it twice to compare two images)")
      ->type_name("FILE")
      ->required()
      ->allow_extra_args(false);
  command.add_option("PATH", args->paths, "scenario files and directories of them")->required()->type_name("");
  command.add_option("--json", args->json, "write the comparison as JSON (- for standard output)")->type_name("FILE");
  AddJobsOption(command, args->options.workers);
  AddShardOptions(command, args->shard);
  command.footer(ExitCodes("0 every trace the same on both builds; 4 one differs; a file that is not a scenario is said and left out, and gives 2"));
  command.callback([args, &exit_code] { exit_code = RunDiff(*args); });
}

}  // namespace peisim
