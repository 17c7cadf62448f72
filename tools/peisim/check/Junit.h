// A suite's results as JUnit XML, as CI servers read it: one test case per scenario, named by
// the scenario's name with its folder as the class, its time, its report as system-out, a
// failure, an error (a bad file, peisim's own) or a skip with its message said once.
#ifndef TOOLS_PEISIM_CHECK_JUNIT_H_
#define TOOLS_PEISIM_CHECK_JUNIT_H_

#include <string>
#include <vector>

#include "tools/peisim/check/Suite.h"

namespace peisim {

// The JUnit XML of `results`.
//
// @param results    the suite's results, in the order they are listed
// @param seconds    the suite's time, as the run took it
// @param timestamp  when it started, ISO 8601 ("2026-12-25T07:30:00")
// @return the whole document
std::string JunitXml(const std::vector<CaseResult> &results, double seconds, const std::string &timestamp);

// The class of a scenario in JUnit: its folder with dots for slashes ("docs.examples").
std::string JunitClassName(const std::string &file);

}  // namespace peisim

#endif  // TOOLS_PEISIM_CHECK_JUNIT_H_
