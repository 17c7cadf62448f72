// Sets of values written short: runs of consecutive numbers as ranges ("0..1, 0xFF").
#ifndef TOOLS_PEISIM_EXPLORE_RANGES_H_
#define TOOLS_PEISIM_EXPLORE_RANGES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace peisim::explore {

using Label = std::function<std::string(uint64_t)>;

// The numbers in ascending order, each run of consecutive numbers as "FIRST..LAST",
// joined with ", ": {0, 1, 0xFF} is "0..1, 0xFF". Duplicates count once.
std::string CompressNumbers(std::vector<uint64_t> numbers, const Label &label);

// The runs of set bits: [first, last] index pairs.
std::vector<std::pair<uint64_t, uint64_t>> Runs(const std::vector<bool> &bits);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_RANGES_H_
