// "Did you mean": the name a user most likely meant when they mistyped one.
#ifndef TOOLS_PEISIM_SUPPORT_SUGGEST_H_
#define TOOLS_PEISIM_SUPPORT_SUGGEST_H_

#include <string>
#include <string_view>
#include <vector>

namespace peisim {

// The name of `names` closest to `word`: the one with the fewest single-character edits
// (an insertion, a deletion, a change or two neighbours swapped), when there are few enough
// for a slip of the fingers (a third of the word's length, at least one), else the one
// that `word` is the start of. Empty when none is close.
//
// @param word   what the user typed, without dashes for an option
// @param names  what they could have meant
// @return the closest name, or "" when none is close
std::string ClosestName(std::string_view word, const std::vector<std::string> &names);

// ": did you mean X?" for the closest name, or "" when none is close.
std::string DidYouMean(std::string_view word, const std::vector<std::string> &names);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_SUGGEST_H_
