// One shard of a command's work: part K of N, for runs spread over many machines by a job
// scheduler and put back together with `peisim merge`. The part is fixed by K and N alone,
// so every machine that is given the same work and the same K/N runs the same items.
//
// K counts from 0, as Slurm array tasks, Kubernetes completion indexes and Bazel shard
// indexes do. Two rules share the work out:
//   - items (scenario files, cut points): item i belongs to shard i mod N, so that slow
//     items that stand together in sorted order are spread over the shards;
//   - a range of points (explore): shard K takes the contiguous block
//     [K * P / N, (K + 1) * P / N), so that the blocks, in order, are the whole range.
#ifndef TOOLS_PEISIM_BATCH_SHARD_H_
#define TOOLS_PEISIM_BATCH_SHARD_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace peisim::batch {

struct Shard {
  uint32_t index = 0;  // K, from 0
  uint32_t count = 1;  // N

  // Whether item `item` belongs to this shard (item mod N).
  bool Owns(uint64_t item) const { return item % count == index; }
  // The first point of this shard's block of `points`, and the one after its last.
  uint64_t BlockBegin(uint64_t points) const;
  uint64_t BlockEnd(uint64_t points) const;
  // "3/8"
  std::string Text() const;
};

// The most shards a run may be split into.
constexpr uint32_t kMostShards = 1u << 20;

// Reads an environment variable; nullopt when it is not set.
using Environment = std::function<std::optional<std::string>(const char *name)>;
// The process's own environment.
std::optional<std::string> ProcessEnvironment(const char *name);

// What a --shard option gives:
//   "K/N"     shard K of N;
//   "auto"    the shard of the job scheduler the process runs under: a Slurm array task
//             (SLURM_ARRAY_TASK_ID less SLURM_ARRAY_TASK_MIN, of SLURM_ARRAY_TASK_COUNT),
//             else a Bazel test shard (TEST_SHARD_INDEX of TEST_TOTAL_SHARDS);
//   "auto/N"  a Kubernetes Indexed Job of N completions (JOB_COMPLETION_INDEX).
//
// @param given        the option's value
// @param environment  where the scheduler's variables are read
// @return the shard; throws std::invalid_argument with the reason for a value that is
//         malformed, a K that is not below N, an N of 0 or above kMostShards, or an "auto"
//         whose variables are missing or not numbers
Shard ParseShard(const std::string &given, const Environment &environment = ProcessEnvironment);

// Tells Bazel that the test understands sharding: touches the file TEST_SHARD_STATUS_FILE
// names, when it is set. Throws std::runtime_error when it cannot be created.
void AcknowledgeShard(const Environment &environment = ProcessEnvironment);

}  // namespace peisim::batch

#endif  // TOOLS_PEISIM_BATCH_SHARD_H_
