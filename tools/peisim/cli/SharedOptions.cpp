// The options several commands share, with one help text each.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tools/peisim/batch/Batch.h"
#include "tools/peisim/cli/Commands.h"

namespace peisim {
namespace {

// In seconds. The refusal text in AddTimeoutOption spells the same bound out as 1000000, so the
// two change together.
constexpr double kLongestTimeout = 1e6;

}  // namespace

// `own` holds the command's codes without a closing semicolon; codes 2 and 3 are worded here once
// for the commands that use this footer.
std::string ExitCodes(const std::string &own) {
  return "Exit codes: " + own + "; 2 bad usage, a bad input file or an output that cannot be written; 3 an internal error.";
}

void AddJobsOption(CLI::App &command, unsigned &workers) {
  // More workers than cores only share the cores, each a process of its own: they make a
  // run slower, and in their thousands exhaust the process limit.
  command
      .add_option_function<unsigned>(
          "-j,--jobs",
          [&workers](const unsigned &wanted) {
            // On 8 cores, -j 12 becomes 8 with a note on standard error, while -j 0 stays 0 and
            // keeps its meaning of one per core. When the option is absent this does not run, and
            // `workers` keeps the caller's value.
            const unsigned cores = batch::CoreCount();
            workers = std::min(wanted, cores);
            if (wanted > cores) {
              std::fprintf(stderr, "peisim: -j %u: %u workers, one a core of this machine\n", wanted, cores);
            }
          },
          "worker processes (0, the default: one per core; at most one per core)")
      ->type_name("N");
}

// A null `isolate` means that the command offers no --isolate. Both targets are bound by reference
// and have to outlive the parse.
void AddImageOption(CLI::App &command, std::string &image, bool *isolate) {
  command.add_option("--image", image, "boot this firmware image instead of the host build")->type_name("FILE");
  if (isolate == nullptr) return;
  command.add_flag("--isolate", *isolate,
                   "with --image: run the image's code in a process of its own, which nothing it writes "
                   "leaves (docs/commands.md)");
}

void AddTimeoutOption(CLI::App &command, double &seconds) {
  command
      .add_option("--timeout", seconds,
                  "end a boot as a fault when the module runs this long without returning (0: never)")
      ->type_name("SECONDS")
      ->check(CLI::Validator(
          [](const std::string &text) -> std::string {
            char *end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            // An empty text needs its own test, because strtod leaves `end` on the terminator and
            // returns 0, which would pass as "no limit". A leftover character refuses "5s", and
            // the negated range test also refuses NaN, for which both comparisons are false.
            if (text.empty() || *end != 0 || !(value >= 0 && value <= kLongestTimeout)) {
              return "\"" + text + "\" is not a number of seconds from 0 (no limit) to 1000000";
            }
            // An empty string is how a CLI11 validator accepts the value.
            return "";
          },
          "", ""))
      ->capture_default_str();
}

// Both flags set the one `verbosity`, which is left alone when neither is given. An empty
// `verbose` help text leaves -v out of the command.
void AddVerbosityFlags(CLI::App &command, Verbosity &verbosity, const std::string &quiet, const std::string &verbose) {
  command.add_flag_callback("-q,--quiet", [&verbosity] { verbosity = Verbosity::kQuiet; }, quiet);
  if (!verbose.empty()) command.add_flag_callback("-v,--verbose", [&verbosity] { verbosity = Verbosity::kVerbose; }, verbose);
}

}  // namespace peisim
