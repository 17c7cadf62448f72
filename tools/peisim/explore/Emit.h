// Scenario files written for replay: a point of an exploration, a cut of powercut, each a
// scenario that `peisim run` takes as it is.
#ifndef TOOLS_PEISIM_EXPLORE_EMIT_H_
#define TOOLS_PEISIM_EXPLORE_EMIT_H_

#include <string>
#include <vector>

#include "tools/peisim/support/Json.h"
#include "tools/peisim/output/OutputFile.h"

namespace peisim::explore {

// Writes scenario documents into one directory, which is made when missing.
class ScenarioEmitter {
 public:
  // `dir` is the directory; `source` the file the documents were read from ("" for a
  // built-in scenario), so that a machine's cmos_file, named relative to it, is named
  // relative to `dir` in what is written; `inputs` the files of the run, which no
  // written file may replace. Throws UsageError when `dir` cannot be made.
  ScenarioEmitter(std::string dir, std::string source, std::vector<InputFile> inputs);

  // Writes `document` as DIR/STEM.json, atomically, STEM made of the characters a file
  // name takes safely. Returns the path written; throws UsageError when it cannot be.
  std::string Write(const std::string &stem, Json document) const;

 private:
  std::string dir_;
  std::string source_;
  std::vector<InputFile> inputs_;
};

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_EMIT_H_
