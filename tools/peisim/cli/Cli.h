// peisim's command line: the command table of Cli.cpp, one file a command (Commands.h).
#ifndef TOOLS_PEISIM_CLI_CLI_H_
#define TOOLS_PEISIM_CLI_CLI_H_

namespace peisim {

// Runs the command line and returns the exit code: 0 all as expected, 1 a module fault, 2
// bad usage or a bad input (one line on standard error), 3 an internal error, 4 a check
// that failed (an expectation, an invariant, a property at a cut, a difference).
int Main(int argc, char **argv);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_CLI_H_
