// peisim's command line: run, demo, scenarios, show, --help and --version.
#ifndef TOOLS_PEISIM_CLI_CLI_H_
#define TOOLS_PEISIM_CLI_CLI_H_

namespace peisim {

// Runs the command line and returns the exit code: 0 every boot ran, 1 a boot ended in a
// module fault, 2 bad usage or a bad file (one line on standard error), 3 an internal
// error.
int Main(int argc, char **argv);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_CLI_H_
