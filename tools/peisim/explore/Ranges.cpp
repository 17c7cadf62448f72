/*
 * Turns sets of numbers into runs of neighbours, as text through a caller's label or as index
 * pairs.
 */
#include "tools/peisim/explore/Ranges.h"

#include <algorithm>

namespace peisim::explore {

std::string CompressNumbers(std::vector<uint64_t> numbers, const Label &label) {
  std::sort(numbers.begin(), numbers.end());
  // The run test needs a step of exactly one: a duplicate left in {1, 1, 2} would give "1, 1..2".
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  std::string text;
  auto add = [&](const std::string &part) { text += (text.empty() ? "" : ", ") + part; };
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    add(j > i ? label(numbers[i]) + ".." + label(numbers[j]) : label(numbers[i]));
    i = j + 1;
  }
  return text;
}

std::vector<std::pair<uint64_t, uint64_t>> Runs(const std::vector<bool> &bits) {
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (uint64_t i = 0; i < bits.size(); ++i) {
    if (!bits[i]) continue;
    uint64_t j = i;
    while (j + 1 < bits.size() && bits[j + 1]) ++j;
    runs.emplace_back(i, j);
    // The loop's own ++i then steps past the run: bits 1, 1, 0, 1 give [0, 1] and [3, 3].
    i = j;
  }
  return runs;
}

}  // namespace peisim::explore
