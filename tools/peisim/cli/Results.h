// A shard's results file (--results FILE) and the shards that `peisim merge` reads back.
//
// The file is one JSON object:
//   {"peisim_results": 1,            the format's version
//    "peisim": "0.1.0",              the version of peisim that wrote it
//    "command": "explore",           the command that ran
//    "scenario_hash": "...",         SHA-256 of what the run was given: every scenario's text
//                                    and every setting that changes a result
//    "shard": {"index": K, "count": N},
//    "results": {...}}               the command's own raw results of this shard
// A merge takes shards of one command, version and hash only, every K of 0..N-1 once.
#ifndef TOOLS_PEISIM_CLI_RESULTS_H_
#define TOOLS_PEISIM_CLI_RESULTS_H_

#include <memory>
#include <string>
#include <vector>

#include "tools/peisim/batch/Shard.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/support/Json.h"

namespace CLI {
class App;
}

namespace peisim {

// --shard and --results as the command line gives them.
struct ShardArguments {
  std::string part;     // "K/N", "auto", "auto/N"; empty: the whole work
  std::string results;  // the results file; empty: none
};

// Adds --shard K/N and --results FILE to `command`.
void AddShardOptions(CLI::App &command, ShardArguments &args);

// The run's shard: 0/1 without --shard. A bad --shard value is a UsageError; under Bazel the shard
// status file is touched.
batch::Shard ResolveShard(const ShardArguments &args);

// The most a results file may hold. Its JSON takes a few times the text's size in memory,
// and a merge holds every shard's: a shard larger than this wants the work cut into more.
constexpr size_t kLargestResultsFile = 256 << 20;

// The results file of one run, set up before the run so that a place that cannot be
// written is refused before anything boots; written whole or not at all.
class ResultsWriter {
 public:
  // `path` empty: no results file (Write does nothing).
  explicit ResultsWriter(const std::string &path);
  // The output, for CheckOutputsApart; null when there is none.
  const OutputFile *output() const { return file_.get(); }

  // Writes the results file.
  //
  // @param command   the command that ran ("explore")
  // @param identity  everything that makes one run's work: hashed into scenario_hash
  // @param shard     the part of that work this run did
  // @param results   the command's raw results, moved into the file's document
  // A UsageError when the file would be larger than kLargestResultsFile, which merge refuses.
  void Write(const std::string &command, const Json &identity, const batch::Shard &shard, Json results);

 private:
  std::unique_ptr<OutputFile> file_;
};

// The SHA-256 of `identity` as a results file names it.
std::string WorkHash(const Json &identity);

struct ShardResults {
  std::string file;
  batch::Shard shard;
  Json results;
};

// Reads the results files given to merge and checks that they are one run's whole work.
//
// @param files  the files, in any order
// @return the shards in the order of K, and in `command` the command that wrote them; a
//         UsageError naming the file for one that cannot be read, is no results file, is
//         of another peisim version, command or work than the first, or repeats a shard,
//         and naming the shards that are missing
std::vector<ShardResults> ReadShardResults(const std::vector<std::string> &files, std::string &command);

// The results files as the inputs of a merge, for CheckOutputsApart.
std::vector<InputFile> ResultsInputs(const std::vector<ShardResults> &shards);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_RESULTS_H_
