/*
 * Picks a suggestion by edit distance first, and tries names that begin with the word only when no
 * name is within the limit.
 */
#include "tools/peisim/support/Suggest.h"

#include <algorithm>

namespace peisim {
namespace {

// Edits between `a` and `b`, a swap of neighbours counting as one (optimal string alignment).
size_t Edits(std::string_view a, std::string_view b) {
  // d[i][j] holds the edits between the first i characters of a and the first j of b.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string ClosestName(std::string_view word, const std::vector<std::string> &names) {
  if (word.empty()) return "";
  // Up to 5 characters allow one edit, 8 allow two.
  const size_t allowed = std::max<size_t>(1, word.size() / 3);
  std::string best;
  // Starting one above the limit rejects names beyond it, and the strict comparison keeps the
  // earliest of equals.
  size_t best_edits = allowed + 1;
  for (const std::string &name : names) {
    const size_t edits = Edits(word, name);
    if (edits < best_edits) {
      best = name;
      best_edits = edits;
    }
  }
  if (!best.empty()) return best;
  // "ver" is four edits from "verbose", so only this pass finds it.
  for (const std::string &name : names) {
    if (name.size() > word.size() && name.compare(0, word.size(), word) == 0) return name;
  }
  return "";
}

std::string DidYouMean(std::string_view word, const std::vector<std::string> &names) {
  const std::string closest = ClosestName(word, names);
  return closest.empty() ? "" : ": did you mean " + closest + "?";
}

}  // namespace peisim
