/*
 * Binds -j and --jobs to the caller's variable, which must outlive the parsing.
 */
#include <CLI/CLI.hpp>

#include "tools/peisim/cli/Commands.h"

namespace peisim {

void AddJobsOption(CLI::App &command, unsigned &workers) {
  command.add_option("-j,--jobs", workers, "worker processes (default: one per core)")->type_name("N");
}

}  // namespace peisim
