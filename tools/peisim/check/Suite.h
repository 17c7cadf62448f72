// A suite of scenarios run as checks (`peisim test`): each independently, in a worker
// process of its own, its expectations judged there; the results come back in the order
// the scenarios were found. A result holds everything the console lines and the JUnit XML
// are made from, and reads back from its JSON form, so that results written by separate
// runs can be put together again.
#ifndef TOOLS_PEISIM_CHECK_SUITE_H_
#define TOOLS_PEISIM_CHECK_SUITE_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/support/Json.h"
#include "tools/peisim/scenario/ScenarioFile.h"
#include "tools/peisim/scenario/ScenarioFiles.h"

namespace peisim {

struct CaseResult {
  // From the least to the worst, as the suite's exit code counts them.
  enum class Kind { kPass, kSkip, kFail, kBadFile, kInternal };
  std::string file;       // the scenario as messages name it (ScenarioInput::label)
  std::string name;       // its `name`, or the file name without .json
  Kind kind = Kind::kPass;
  std::vector<std::string> faults;    // "FILE: boots[0]: a module fault ...": shown whatever the limit
  std::vector<std::string> failures;  // "FILE: PATH: want ..., got ...", or why the file is bad
  std::string skip;                   // why it was skipped
  double seconds = 0;                 // its time in the worker
  std::string report;                 // the text report of its run, when it ran

  Json ToJson() const;
  static CaseResult FromJson(const Json &json);
};

// The text report of one case's run, written as its boots end.
class CaseReport {
 public:
  virtual ~CaseReport() = default;
  virtual void AddBoot(const BootRecord &boot) = 0;
  virtual std::string Text() const = 0;
};
using CaseReporter = std::function<std::unique_ptr<CaseReport>(const Scenario &scenario)>;

struct SuiteOptions {
  unsigned jobs = 0;                  // worker processes; 0: one per core
  sim::ModuleImage *image = nullptr;  // booted instead of the host build
  std::string image_path;             // its file, for messages
  uint64_t time_limit_us = 0;         // the module's running time allowed in each boot; 0: no limit
  CaseReporter reporter;              // makes each case's report; none: no report
};

// Runs every scenario and hands each result to `on_result` in the order given, as it is
// known. A scenario with `skip`, and an explore file (vary, fail_each), is skipped.
void RunSuite(const std::vector<ScenarioInput> &inputs, const SuiteOptions &options,
              const std::function<void(const CaseResult &)> &on_result);

// The process's exit code for a suite's results: 0 when all passed or were skipped, 4 when
// a check failed, 2 when a file was bad, 3 when peisim failed (the worst of them).
int SuiteExitCode(const std::vector<CaseResult> &results);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_SUITE_H_
