/*
 * Turns a shard option into a checked index and count, and computes the block of points that
 * belongs to a shard. ParseShard picks the source of the two numbers, the option's text or a
 * scheduler's variables; both pass through Number, and Checked then enforces the range before a
 * Shard is built. Variables are read through the Environment argument, so a caller can supply its
 * own instead of the process's.
 */
#include "tools/peisim/batch/Shard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace peisim::batch {
namespace {

// A decimal number of at most nine digits, no sign, no spaces.
std::optional<uint64_t> Number(const std::string &text) {
  // Nine digits stay below 10^9, so the sum below cannot overflow.
  if (text.empty() || text.size() > 9) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

uint64_t Variable(const Environment &environment, const char *name, const std::string &given) {
  const std::optional<std::string> value = environment(name);
  if (!value) throw std::invalid_argument("\"" + given + "\" reads " + name + ", which is not set");
  const std::optional<uint64_t> number = Number(*value);
  if (!number) throw std::invalid_argument(std::string(name) + " is \"" + *value + "\", not a number");
  return *number;
}

Shard Checked(uint64_t index, uint64_t count, const std::string &from) {
  if (count == 0 || count > kMostShards) {
    throw std::invalid_argument(from + ": the number of shards must be 1 to " + std::to_string(kMostShards));
  }
  // Both values are still 64-bit here; passing this test makes the narrowing below lossless.
  if (index >= count) {
    throw std::invalid_argument(from + ": shard " + std::to_string(index) + " of " + std::to_string(count) +
                                " does not exist: K counts from 0 and stays below N");
  }
  return {static_cast<uint32_t>(index), static_cast<uint32_t>(count)};
}

}  // namespace

uint64_t Shard::BlockBegin(uint64_t points) const {
  // points < 2^33 and count <= 2^20 keep the product within 64 bits.
  return points * index / count;
}

// Equals the next shard's BlockBegin, so blocks meet without gap or overlap: 10 points over 3
// shards give [0, 3), [3, 6) and [6, 10). Widening `index` first keeps the product in 64 bits.
uint64_t Shard::BlockEnd(uint64_t points) const { return points * (uint64_t{index} + 1) / count; }

std::string Shard::Text() const { return std::to_string(index) + "/" + std::to_string(count); }

std::optional<std::string> ProcessEnvironment(const char *name) {
  const char *value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Shard ParseShard(const std::string &given, const Environment &environment) {
  const size_t slash = given.find('/');
  // Without a slash `slash` is npos, so `left` is the whole text.
  const std::string left = given.substr(0, slash);
  const std::string right = slash == std::string::npos ? "" : given.substr(slash + 1);
  if (given == "auto") {
    if (environment("SLURM_ARRAY_TASK_ID")) {
      const uint64_t id = Variable(environment, "SLURM_ARRAY_TASK_ID", given);
      const uint64_t min = Variable(environment, "SLURM_ARRAY_TASK_MIN", given);
      const uint64_t count = Variable(environment, "SLURM_ARRAY_TASK_COUNT", given);
      // The subtraction below is unsigned and would wrap. With ids 5 to 8, id 7 gives 7 - 5 = 2,
      // shard 2 of 4.
      if (id < min) throw std::invalid_argument("SLURM_ARRAY_TASK_ID is below SLURM_ARRAY_TASK_MIN");
      return Checked(id - min, count, "the Slurm array task (give the array as a range without a step)");
    }
    if (environment("TEST_TOTAL_SHARDS")) {
      return Checked(Variable(environment, "TEST_SHARD_INDEX", given), Variable(environment, "TEST_TOTAL_SHARDS", given),
                     "the Bazel test shard");
    }
    throw std::invalid_argument(
        "\"auto\" finds no shard in the environment: neither a Slurm array task (SLURM_ARRAY_TASK_ID) nor a Bazel "
        "test shard (TEST_TOTAL_SHARDS); for a Kubernetes Indexed Job give auto/N");
  }
  // N is checked first because K/N and auto/N share it. A second slash lands in `right`, so
  // "1/2/3" fails here as "2/3" is no number.
  if (slash == std::string::npos || !Number(right)) {
    throw std::invalid_argument("\"" + given + "\" is not K/N (shard K of N, K from 0), auto or auto/N");
  }
  if (left == "auto") {
    return Checked(Variable(environment, "JOB_COMPLETION_INDEX", given), *Number(right),
                   "the Kubernetes completion index");
  }
  if (!Number(left)) throw std::invalid_argument("\"" + given + "\" is not K/N (shard K of N, K from 0), auto or auto/N");
  return Checked(*Number(left), *Number(right), "\"" + given + "\"");
}

void AcknowledgeShard(const Environment &environment) {
  const std::optional<std::string> path = environment("TEST_SHARD_STATUS_FILE");
  if (!path || path->empty()) return;
  // No O_TRUNC: a file that already exists keeps its contents, and nothing is written to it.
  const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("TEST_SHARD_STATUS_FILE " + *path + ": " + std::strerror(errno));
  ::close(fd);
}

}  // namespace peisim::batch
