// Shards: which part of the work --shard K/N, auto and auto/N pick, from the command line
// and from the variables of Slurm, Kubernetes and Bazel.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "tests/support/SimFixture.h"
#include "tests/tools/peisim/Peisim.h"
#include "tools/peisim/batch/Shard.h"

namespace test {
namespace {

using peisim::batch::Shard;

// The tests hand ParseShard a text such as 3/8 or auto, together with a lookup function in place
// of the process's environment, and check either the index and count it picks or the words of its
// refusal. The same kind of lookup goes to AcknowledgeShard, which writes a status file. The
// blocks are checked without any parsing: shards built directly must lay their ranges end to end
// over the points. The lookups read only maps written here.
struct ShardCase {
  const char *name;
  std::string given;
  std::map<std::string, std::string> environment;
  std::optional<std::pair<uint32_t, uint32_t>> shard;  // none: refused
  std::string reason;                                  // a part of the refusal
};

void PrintTo(const ShardCase &s, std::ostream *out) { *out << s.name; }

// The lambda holds its own copy of the map, so a temporary such as the one in From({}) can end
// before the lookup is called. A name not in the map gives nullopt, which is not the same as a
// variable set to an empty string.
peisim::batch::Environment From(const std::map<std::string, std::string> &variables) {
  return [variables](const char *name) -> std::optional<std::string> {
    const auto at = variables.find(name);
    if (at == variables.end()) return std::nullopt;
    return at->second;
  };
}

class ShardValues : public ::testing::TestWithParam<ShardCase> {};

TEST_P(ShardValues, PickThePartOrSayWhyNot) {
  const ShardCase &s = GetParam();
  if (s.shard) {
    const Shard shard = peisim::batch::ParseShard(s.given, From(s.environment));
    EXPECT_EQ(shard.index, s.shard->first);
    EXPECT_EQ(shard.count, s.shard->second);
    return;
  }
  try {
    peisim::batch::ParseShard(s.given, From(s.environment));
    // Reached only when ParseShard threw nothing. An exception of another type is not caught below
    // and fails the test through googletest.
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument &e) {
    EXPECT_NE(std::string(e.what()).find(s.reason), std::string::npos) << e.what();
  }
}

// Task 12 of an array that starts at 10 is shard 12 - 10 = 2 of 4.
const std::map<std::string, std::string> kSlurm = {
    {"SLURM_ARRAY_TASK_ID", "12"}, {"SLURM_ARRAY_TASK_MIN", "10"}, {"SLURM_ARRAY_TASK_COUNT", "4"}};
const std::map<std::string, std::string> kBazel = {{"TEST_SHARD_INDEX", "1"}, {"TEST_TOTAL_SHARDS", "3"}};

// A step in a Slurm array shows as an index too large: 6 - 0 = 6 is not below the count of 4. An
// index equal to the count is refused too, as in 8/8, since the last shard of N is N-1. The auto/4
// form wants JOB_COMPLETION_INDEX and does not fall back on Slurm's variables.
INSTANTIATE_TEST_SUITE_P(
    Shard, ShardValues,
    ::testing::Values(
        ShardCase{"Given", "3/8", {}, std::pair{3u, 8u}, ""},
        ShardCase{"TheOnlyShard", "0/1", {}, std::pair{0u, 1u}, ""},
        ShardCase{"KNotBelowN", "8/8", {}, std::nullopt, "K counts from 0"},
        ShardCase{"NoShards", "0/0", {}, std::nullopt, "must be 1 to"},
        ShardCase{"TooManyShards", "0/9999999", {}, std::nullopt, "must be 1 to"},
        ShardCase{"Signed", "-1/4", {}, std::nullopt, "is not K/N"},
        ShardCase{"NoSlash", "3", {}, std::nullopt, "is not K/N"},
        ShardCase{"Spaces", "1 /4", {}, std::nullopt, "is not K/N"},
        ShardCase{"Empty", "", {}, std::nullopt, "is not K/N"},
        ShardCase{"SlurmArrayFromItsMinimum", "auto", kSlurm, std::pair{2u, 4u}, ""},
        ShardCase{"SlurmBeforeBazel",
             "auto",
             {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "2"},
              {"TEST_SHARD_INDEX", "1"}, {"TEST_TOTAL_SHARDS", "3"}},
             std::pair{0u, 2u},
             ""},
        ShardCase{"SlurmWithoutItsCount",
             "auto",
             {{"SLURM_ARRAY_TASK_ID", "0"}, {"SLURM_ARRAY_TASK_MIN", "0"}},
             std::nullopt,
             "SLURM_ARRAY_TASK_COUNT, which is not set"},
        ShardCase{"SlurmArrayWithAStep",
             "auto",
             {{"SLURM_ARRAY_TASK_ID", "6"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
             std::nullopt,
             "without a step"},
        ShardCase{"Bazel", "auto", kBazel, std::pair{1u, 3u}, ""},
        ShardCase{"BazelIndexNotANumber",
             "auto",
             {{"TEST_SHARD_INDEX", "one"}, {"TEST_TOTAL_SHARDS", "3"}},
             std::nullopt,
             "TEST_SHARD_INDEX is \"one\", not a number"},
        ShardCase{"NoScheduler", "auto", {}, std::nullopt, "finds no shard in the environment"},
        ShardCase{"KubernetesIndex", "auto/8", {{"JOB_COMPLETION_INDEX", "5"}}, std::pair{5u, 8u}, ""},
        ShardCase{"KubernetesIndexPastTheCount", "auto/4", {{"JOB_COMPLETION_INDEX", "4"}}, std::nullopt,
             "completion index"},
        ShardCase{"KubernetesWithoutItsIndex", "auto/4", kSlurm, std::nullopt, "JOB_COMPLETION_INDEX, which is not set"}),
    CaseName());

// The blocks of explore's points: in order, they are the whole range, each point once, and
// they differ in size by one point at most.
TEST(Shard, BlocksCoverEveryPointOnceInOrder) {
  // The edges are no points at all, fewer points than shards and a number past 32 bits: 5 points
  // in 7 shards must leave some blocks empty.
  for (const uint64_t points : {uint64_t{0}, uint64_t{1}, uint64_t{5}, uint64_t{7}, uint64_t{100}, uint64_t{1} << 32}) {
    for (const uint32_t count : {1u, 2u, 7u, 1000u}) {
      uint64_t next = 0, smallest = UINT64_MAX, largest = 0;
      for (uint32_t k = 0; k < count; ++k) {
        const Shard shard{k, count};
        // A block must begin where the one before it ended, which rules out both a gap and an
        // overlap; the first must begin at 0.
        EXPECT_EQ(shard.BlockBegin(points), next) << points << " points, shard " << shard.Text();
        next = shard.BlockEnd(points);
        smallest = std::min(smallest, next - shard.BlockBegin(points));
        largest = std::max(largest, next - shard.BlockBegin(points));
      }
      EXPECT_EQ(next, points) << count << " shards";
      EXPECT_LE(largest - smallest, 1u) << points << " points in " << count << " shards";
    }
  }
}

TEST(Shard, TouchesBazelsStatusFileOnlyWhenItIsAsked) {
  ScratchDir dir;
  const std::string status = (dir.path() / "status").string();
  peisim::batch::AcknowledgeShard(From({}));
  EXPECT_TRUE(dir.Files().empty());
  peisim::batch::AcknowledgeShard(From({{"TEST_SHARD_STATUS_FILE", status}}));
  EXPECT_TRUE(std::filesystem::exists(status));
  // The status file exists by now as a plain file, so no path below it can be created and the call
  // must throw.
  EXPECT_THROW(peisim::batch::AcknowledgeShard(From({{"TEST_SHARD_STATUS_FILE", status + "/no/such"}})),
               std::runtime_error);
}

}  // namespace
}  // namespace test
