// A mistake of the user's (a bad command line, a bad file, an output that cannot be
// written): peisim prints "peisim: " and the message on one line and exits with 2.
#ifndef TOOLS_PEISIM_ERRORS_H_
#define TOOLS_PEISIM_ERRORS_H_

#include <stdexcept>

namespace peisim {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Exit codes.
constexpr int kExitBootsRan = 0;
constexpr int kExitModuleFault = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInternal = 3;

}  // namespace peisim

#endif  // TOOLS_PEISIM_ERRORS_H_
