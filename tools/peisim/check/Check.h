// Checking a run against its scenario's expectations. Works on the run's record alone,
// apart from the outputs.
#ifndef TOOLS_PEISIM_CHECK_CHECK_H_
#define TOOLS_PEISIM_CHECK_CHECK_H_

#include <string>
#include <vector>

#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Expectation.h"
#include "tools/peisim/run/BootRecord.h"
#include "tools/peisim/scenario/ScenarioFile.h"

namespace peisim {

// One expectation that does not hold.
struct Failure {
  std::string path;  // "boots[0].expect.cmos.0xAF", "expect_exit"
  std::string want;
  std::string got;

  // "FILE: boots[0].expect.cmos.0xAF: want 0x01, got 0x00"
  std::string Line(const std::string &file) const;
};

// The failed expectations of one boot; the paths start with boots[index].expect.
std::vector<Failure> CheckBoot(const Expectation &expectation, const BootRecord &boot, size_t index);

struct Verdict {
  int exit_code = 0;                  // kExitBootsRan, kExitModuleFault or kExitCheckFailed
  std::vector<Failure> run_failures;  // of the scenario as a whole (expect_exit)
  std::vector<std::pair<size_t, std::string>> unallowed_faults;  // boots that faulted, and the error
};

// Checks a run boot by boot as the boots end. Without expectations the exit code is 1
// when a boot faulted and 0 otherwise; with them it is 4 when one does not hold, 1 when
// a boot faulted that no expectation allowed, 0 otherwise.
class RunCheck {
 public:
  explicit RunCheck(const Scenario &scenario);

  // The failed expectations of boot `index` (boot.expect), right after it ran.
  std::vector<Failure> AddBoot(size_t index, const BootRecord &boot);

  // After the last boot.
  Verdict Finish() const;

 private:
  const Scenario &scenario_;
  bool faulted_ = false;
  bool failed_ = false;
  std::vector<std::pair<size_t, std::string>> unallowed_faults_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_CHECK_H_
