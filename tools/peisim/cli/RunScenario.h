// Running a scenario for `peisim run` and `demo`: the scenario boots, and what happened goes
// to the trace, the report, the VCD and SVG pictures and the state file.
#ifndef TOOLS_PEISIM_CLI_RUN_SCENARIO_H_
#define TOOLS_PEISIM_CLI_RUN_SCENARIO_H_

#include <string>

#include "tools/peisim/run/Run.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace peisim {

// The outputs of a run, by file name; empty when not asked for, "-" for standard output.
struct RunOptions {
  std::string scenario_file;  // the scenario's file, when it came from one: no output may overwrite it
  std::string trace;
  std::string state;
  std::string vcd;
  std::string svg;
  std::string image;  // a firmware image of the module to boot instead of the host build
  bool isolate = false;  // the image's code in a process of its own
  double timeout = 5;  // the module's running time allowed in each boot, in seconds; 0 for no limit
  bool stack = false;  // measure the module's stack below each handler
  bool quiet = false;  // no report
  std::string coverage;  // the directory of the module's coverage (--coverage), or empty
  std::string gdb;       // where gdb connects (--gdb: "-" or [HOST:]PORT), or empty
  bool scenario_on_stdin = false;  // the scenario came from standard input
};

// The trace file's first line: what made the trace (peisim's version, the host build or
// the image with its SHA-256) and from which scenario.
Json RunHeader(const Scenario &scenario, const std::string &image_path);

// Validates the options and files, runs the scenario and writes its outputs. Returns the
// exit code; throws UsageError for a bad option or file, before anything runs.
int RunScenario(Scenario scenario, const RunOptions &options);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CLI_RUN_SCENARIO_H_
