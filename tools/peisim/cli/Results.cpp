/*
 * Saves one shard's raw results as a JSON document and reads a set of such documents back as one
 * run's whole work. On the writing side the shard is resolved and the output set up before the
 * run, and Write then builds the document, checks its size and commits it. On the reading side
 * each file is parsed and its shape checked before typed values are taken from it, then its
 * envelope is compared with the first file's and its results are filed by shard index. Both sides
 * share the format number and the size limit, so Write does not commit a file that merge would
 * refuse for its size.
 */
#include "tools/peisim/cli/Results.h"

#include <CLI/CLI.hpp>

#include <map>
#include <stdexcept>

#include "sim/support/FileRead.h"
#include "tools/peisim/support/Errors.h"
#include "tools/peisim/support/Sha256.h"

namespace peisim {
namespace {

// Written into the document and compared for equality on reading, so raising it makes merge refuse
// the files written before.
constexpr int kFormat = 1;

// The missing shards, short: "2/7, 5/7" and how many more.
std::string MissingText(const std::vector<bool> &seen) {
  // With 12 shards of which 0 and 1 were given, 2/12 to 9/12 are named and the text ends in " and
  // 2 more are".
  constexpr size_t kNamed = 8;
  std::string text;
  size_t missing = 0;
  for (size_t k = 0; k < seen.size(); ++k) {
    if (seen[k]) continue;
    // The count goes up for each gap, named or not, so the rest can be told after the loop.
    if (missing++ < kNamed) text += (text.empty() ? "" : ", ") + std::to_string(k) + "/" + std::to_string(seen.size());
  }
  if (missing > kNamed) text += " and " + std::to_string(missing - kNamed) + " more";
  return text + (missing == 1 ? " is" : " are");
}

Json ReadResultsJson(const std::string &file) {
  std::string text, error;
  if (!sim::ReadWholeFile(file, kLargestResultsFile, "a results file", text, error)) {
    throw UsageError(file + ": " + error);
  }
  Json json;
  try {
    json = Json::parse(text);
  } catch (const Json::exception &) {
    throw UsageError(file + ": not a results file of peisim (not JSON)");
  }
  // Each condition tests contains() before it uses operator[], which on a non-const object would
  // insert a null for an absent key. The object check comes first because the later ones look
  // fields up by name.
  const auto has = [&](const char *field, bool ok) {
    if (!ok) throw UsageError(file + ": " + field + ": not a results file of peisim");
  };
  has("top level", json.is_object());
  has("peisim_results", json.contains("peisim_results") && json["peisim_results"] == kFormat);
  has("peisim", json.contains("peisim") && json["peisim"].is_string());
  has("command", json.contains("command") && json["command"].is_string());
  has("scenario_hash", json.contains("scenario_hash") && json["scenario_hash"].is_string());
  has("shard", json.contains("shard") && json["shard"].is_object() && json["shard"].contains("index") &&
                   json["shard"]["index"].is_number_unsigned() && json["shard"].contains("count") &&
                   json["shard"]["count"].is_number_unsigned());
  has("results", json.contains("results") && json["results"].is_object());
  // Compared as 64-bit numbers, before ReadShardResults narrows them to 32 bits: narrowed first,
  // an index of 4294967297 would pass as 1.
  const uint64_t index = json["shard"]["index"], count = json["shard"]["count"];
  has("shard", count >= 1 && count <= batch::kMostShards && index < count);
  return json;
}

}  // namespace

void AddShardOptions(CLI::App &command, ShardArguments &args) {
  command
      .add_option("--shard", args.part,
                  "run shard K of N of the work (K from 0); auto: the Slurm array task or Bazel test shard, auto/N: "
                  "the Kubernetes completion index of N")
      ->type_name("K/N");
  command.add_option("--results", args.results, "write this run's raw results for peisim merge")->type_name("FILE");
}

batch::Shard ResolveShard(const ShardArguments &args) {
  if (args.part.empty()) return {};
  batch::Shard shard;
  try {
    shard = batch::ParseShard(args.part);
    // Reached only once the value has parsed, so a bad --shard is not acknowledged. Without
    // --shard the function has already returned.
    batch::AcknowledgeShard();
  } catch (const std::exception &e) {
    throw UsageError(std::string("--shard: ") + e.what());
  }
  return shard;
}

ResultsWriter::ResultsWriter(const std::string &path) {
  // Standard output carries the shard's own report.
  if (path == "-") throw UsageError("--results needs a file: the report goes to standard output, and merge reads the file");
  // With an empty path file_ stays null, which Write and output() take to mean that no results
  // file was asked for.
  if (!path.empty()) file_ = std::make_unique<OutputFile>("--results", path, OutputFile::Mode::kAtomic);
}

// Hashes the dumped text, so the order of array elements counts. Each shard has to pass the
// identity of the whole work and not of its own part, or merge takes the shards for different
// work.
std::string WorkHash(const Json &identity) { return Sha256Hex(identity.dump()); }

void ResultsWriter::Write(const std::string &command, const Json &identity, const batch::Shard &shard,
                          Json results) {
  if (!file_) return;
  const Json document = {{"peisim_results", kFormat},
                         {"peisim", PEISIM_VERSION},
                         {"command", command},
                         {"scenario_hash", WorkHash(identity)},
                         {"shard", {{"index", shard.index}, {"count", shard.count}}},
                         {"results", std::move(results)}};
  const std::string text = document.dump() + "\n";
  // Tested before anything is handed to the output, so a document that is too large throws with
  // nothing written. The size in the message is rounded up: one byte over 256 MiB reads as 257
  // MiB.
  if (text.size() > kLargestResultsFile) {
    throw UsageError("--results: the shard's results come to " + std::to_string((text.size() + (1 << 20) - 1) >> 20) +
                     " MiB, more than the " + sim::SizeText(kLargestResultsFile) +
                     " merge reads: cut the work into more shards (--shard K/N)");
  }
  file_->Write(text);
  file_->Commit();
}

std::vector<ShardResults> ReadShardResults(const std::vector<std::string> &files, std::string &command) {
  if (files.empty()) throw UsageError("merge: give the results files of every shard");
  std::map<uint32_t, ShardResults> shards;
  std::map<uint32_t, std::string> file_of;
  Json first;
  for (const std::string &file : files) {
    Json json = ReadResultsJson(file);
    const batch::Shard shard{json["shard"]["index"].get<uint32_t>(), json["shard"]["count"].get<uint32_t>()};
    // Null only until the first file is in, since ReadResultsJson returns nothing but objects. The
    // results are dropped from this copy so that the first shard's are not held twice.
    if (first.is_null()) {
      first = json;
      first.erase("results");
    } else {
      const std::string of = " than " + files.front();
      if (json["peisim"] != first["peisim"]) {
        throw UsageError(file + ": written by peisim " + json["peisim"].get<std::string>() + ", another version" + of +
                         " (" + first["peisim"].get<std::string>() + ")");
      }
      if (json["command"] != first["command"]) {
        throw UsageError(file + ": results of peisim " + json["command"].get<std::string>() + ", another command" + of +
                         " (" + first["command"].get<std::string>() + ")");
      }
      if (json["scenario_hash"] != first["scenario_hash"]) {
        throw UsageError(file + ": a shard of other work" + of +
                         " (another scenario, image or option: its scenario_hash differs)");
      }
      // One common count, with each index already known to be below its own count, keeps all the
      // map's keys in 0..count-1. The size test after the loop depends on this.
      if (json["shard"]["count"] != first["shard"]["count"]) {
        throw UsageError(file + ": shard " + shard.Text() + " of a split into " + std::to_string(shard.count) +
                         " shards, " + files.front() + " of one into " + first["shard"]["count"].dump());
      }
    }
    // Looked up before the insertion, which would otherwise replace the earlier shard's results
    // without a word.
    if (file_of.count(shard.index)) {
      throw UsageError(file + ": shard " + shard.Text() + " given twice (also " + file_of[shard.index] + ")");
    }
    file_of[shard.index] = file;
    shards[shard.index] = {file, shard, std::move(json["results"])};
  }
  const uint32_t count = first["shard"]["count"];
  // The indices are distinct and in range, so the number of shards alone tells whether one is
  // missing. Given 0 and 2 of 3, the message says "shard 1/3 is missing".
  if (shards.size() != count) {
    std::vector<bool> seen(count, false);
    for (const auto &[k, s] : shards) seen[k] = true;
    throw UsageError("merge: shard " + MissingText(seen) + " missing: give the results file of every shard");
  }
  // Set after the last check, so the caller's string is untouched when this function throws.
  command = first["command"].get<std::string>();
  std::vector<ShardResults> ordered;
  // The map iterates by ascending index, which gives shard order whatever the order of the files.
  for (auto &[k, s] : shards) ordered.push_back(std::move(s));
  return ordered;
}

std::vector<InputFile> ResultsInputs(const std::vector<ShardResults> &shards) {
  std::vector<InputFile> inputs;
  for (const ShardResults &shard : shards) inputs.push_back({"results file", shard.file});
  return inputs;
}

}  // namespace peisim
