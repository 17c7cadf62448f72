/*
 * Decides whether a descriptor gets colour and wraps text in terminal escape codes.
 */
#include "tools/peisim/output/Colour.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace peisim {

bool ColourWanted(int fd) {
  const char *no_colour = std::getenv("NO_COLOR");
  const char *term = std::getenv("TERM");
  // An empty NO_COLOR counts as unset, and a missing TERM doesn't turn colour off.
  return isatty(fd) && !(no_colour && *no_colour) && !(term && std::strcmp(term, "dumb") == 0);
}

std::string Paint(bool colour, const char *code, const std::string &text) {
  return colour ? std::string("\033[") + code + "m" + text + "\033[0m" : text;
}

}  // namespace peisim
