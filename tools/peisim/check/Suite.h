// A suite of scenario files run as checks (`peisim test`): each file independently, in a
// worker process of its own, its expectations judged there; the results come back in
// file order.
#ifndef TOOLS_PEISIM_CHECK_SUITE_H_
#define TOOLS_PEISIM_CHECK_SUITE_H_

#include <functional>
#include <string>
#include <vector>

#include "sim/execution/ModuleImage.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {

struct CaseResult {
  enum class Kind { kPass, kFail, kBadFile, kInternal };
  std::string file;
  Kind kind = Kind::kPass;
  std::vector<std::string> lines;  // why it did not pass, each "FILE: ..."
};

struct SuiteOptions {
  unsigned jobs = 0;                   // worker processes; 0: one per core
  sim::ModuleImage *image = nullptr;  // booted instead of the host build
  std::string image_path;             // its file, for messages
  uint64_t time_limit_us = 0;         // the module's running time allowed in each boot; 0: no limit
};

// Runs every file and hands each result to `on_result` in file order as it is known.
void RunSuite(const std::vector<ScenarioInput> &inputs, const SuiteOptions &options,
              const std::function<void(const CaseResult &)> &on_result);

// The process's exit code for a suite's results: 0 when all passed, 4 when a check
// failed, 2 when a file was bad, 3 when peisim failed (the worst of them).
int SuiteExitCode(const std::vector<CaseResult> &results);

// The results as JUnit XML: one test case per file, a failure's lines as its message.
std::string JunitXml(const std::vector<CaseResult> &results);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_SUITE_H_
