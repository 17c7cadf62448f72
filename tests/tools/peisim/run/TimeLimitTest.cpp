// --timeout's seconds as the machine's limit: a positive limit never rounds down to 0,
// which would mean no limit at all, and a limit written in decimal is the limit meant.
#include <gtest/gtest.h>

#include "tools/peisim/run/Run.h"

namespace {

TEST(TimeLimit, APositiveLimitRoundsUpToAMicrosecond) {
  const std::pair<double, uint64_t> cases[] = {
      {0, 0},           {1e-9, 1},         {1e-6, 1},         {1.5e-6, 2},
      {0.2, 200'000},   {0.3, 300'000},    {0.7, 700'000},    {0.25, 250'000},
      {5, 5'000'000},   {1e6, 1'000'000'000'000}};
  for (const auto &[seconds, us] : cases) EXPECT_EQ(peisim::TimeLimitUs(seconds), us) << seconds;
}

}  // namespace
