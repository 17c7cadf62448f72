// Terminal colours of the text peisim prints: on a terminal only, never in a pipe or a
// file, and never when NO_COLOR is set (https://no-color.org) or TERM is "dumb".
#ifndef TOOLS_PEISIM_OUTPUT_COLOUR_H_
#define TOOLS_PEISIM_OUTPUT_COLOUR_H_

#include <string>

namespace peisim {

// SGR codes of the colours peisim uses.
namespace colour {
constexpr const char *kGood = "32";     // green: passed, held, the same
constexpr const char *kWarning = "33";  // yellow: skipped, a reset
constexpr const char *kBad = "31";      // red: failed, a fault, different
constexpr const char *kBold = "1";
}  // namespace colour

// Whether text for the file descriptor `fd` is to be coloured.
//
// @param fd  where the text goes (STDOUT_FILENO)
// @return true on a terminal without NO_COLOR, false otherwise
bool ColourWanted(int fd);

// `text` in the colour `code` when `colour`, as it is otherwise.
//
// @param colour  whether to colour (ColourWanted)
// @param code    an SGR code of colour::
// @param text    what to colour
// @return the text, with the escape sequences around it when coloured
std::string Paint(bool colour, const char *code, const std::string &text);

}  // namespace peisim

#endif  // TOOLS_PEISIM_OUTPUT_COLOUR_H_
