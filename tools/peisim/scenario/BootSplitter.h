// Cuts a scenario's text into its boots and the rest, so that each is parsed as a JSON
// document of its own: a scenario of a million boots is then a million small documents,
// and no parse holds more than one boot. It is not a JSON parser: it only counts brackets
// outside strings, and gives up where the text is not laid out as a valid scenario is
// (the caller then reads the whole document, which says what is wrong).
#ifndef TOOLS_PEISIM_SCENARIO_BOOTSPLITTER_H_
#define TOOLS_PEISIM_SCENARIO_BOOTSPLITTER_H_

#include <functional>
#include <string>
#include <string_view>

#include "tools/peisim/scenario/ScenarioSource.h"

namespace peisim {

enum class Split {
  kDone,     // every boot was handed over, and the text holds nothing more than the skeleton
  kStopped,  // the handler asked for no more
  kUnsure,   // the text is not laid out as the splitter expects: read the whole document
};

// Hands the text of each element of the top-level object's "boots" array to `on_boot`, in
// order, while it returns true. With `skeleton`, also gives the rest of the text: the
// document with an empty "boots" array in place of the elements.
//
// Gives up (kUnsure) where the top level is not an object, it has no "boots" or two, its
// "boots" is not an array or an empty one, elements are apart by anything but one comma
// and whitespace, a NUL byte or the end comes early, or text follows the top level.
// Anything else that is not JSON is left to the parsers of the pieces.
Split SplitBoots(const ScenarioSource &source, const std::function<bool(std::string_view boot)> &on_boot,
                 std::string *skeleton);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_BOOTSPLITTER_H_
