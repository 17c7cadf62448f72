// A mistake of the user's (a bad command line, a bad file, an output that cannot be
// written): peisim prints "peisim: " and the message on one line and exits with 2.
#ifndef TOOLS_PEISIM_SUPPORT_ERRORS_H_
#define TOOLS_PEISIM_SUPPORT_ERRORS_H_

#include <stdexcept>
#include <string>

#include "tools/peisim/support/Names.h"

namespace peisim {

// The message may hold anything a file or the command line gave (newlines, NULs, bytes
// that are not UTF-8): what() has it escaped, on one line.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const std::string &message) : std::runtime_error(Escaped(message)) {}
};

// Exit codes.
constexpr int kExitBootsRan = 0;
constexpr int kExitModuleFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;
constexpr int kExitCheckFailed = 4;  // an expectation of the scenario does not hold

}  // namespace peisim

#endif  // TOOLS_PEISIM_SUPPORT_ERRORS_H_
