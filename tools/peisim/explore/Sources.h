// Where the commands that run many boots find their scenarios.
#ifndef TOOLS_PEISIM_EXPLORE_SOURCES_H_
#define TOOLS_PEISIM_EXPLORE_SOURCES_H_

#include <string>
#include <vector>

namespace peisim::explore {

struct Source {
  std::string label;  // the file, as errors and reports name it
  std::string name;   // the file name without its directory and .json
  std::string text;
  std::string path;   // the file, or empty for a built-in scenario
};

// A scenario file, or, when there is no such file, a built-in scenario of that name.
// A UsageError when it is neither.
Source ReadSource(const std::string &file_or_name);

// Every scenario file under `paths`: a file as it is, a directory's *.json files at any
// depth, in name order. A UsageError for a path that is not there.
std::vector<std::string> ScenarioFiles(const std::vector<std::string> &paths);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_SOURCES_H_
