// Which files and names are scenarios: one rule for every command that takes them. A path
// is a scenario file, or a directory whose *.json files at any depth are (in path order,
// leaving out files and directories whose name starts with "."), or, when there is no such
// file, the name of a built-in scenario.
#ifndef TOOLS_PEISIM_SCENARIO_SCENARIOFILES_H_
#define TOOLS_PEISIM_SCENARIO_SCENARIOFILES_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peisim/scenario/ScenarioSource.h"

namespace peisim {

struct ScenarioInput {
  std::string label;  // as messages name it: the path, "<stdin>", or scenarios/NAME.json
  std::string name;   // the file name without its directory and .json
  std::string path;   // the file ("-": standard input); empty for a built-in scenario
  std::string_view builtin_text;  // a built-in scenario's text

  bool builtin() const { return path.empty(); }
};

// One scenario: the file `file_or_name` ("-": standard input), or, when there is no such
// file, the built-in scenario of that name.
//
// @param file_or_name  what the command line gave
// @return the scenario; a UsageError when it is neither, naming the closest built-in name
//         when the argument looks like one
ScenarioInput FindScenario(const std::string &file_or_name);

// Every scenario under `paths` by the rule above, in the order the paths are given.
//
// @param paths  files, directories and names of built-in scenarios
// @return the scenarios; a UsageError for a path that is neither, for a directory that
//         cannot be listed, and when there is no scenario at all
std::vector<ScenarioInput> FindScenarios(const std::vector<std::string> &paths);

// The scenario's whole text; a UsageError naming it when its file cannot be read.
std::string ReadScenarioText(const ScenarioInput &input);

// The scenario's `name`, or "" when it has none or cannot be read (the run says why).
std::string ScenarioName(const ScenarioInput &input);

// The scenario's text for a run that reads it twice (ScenarioSource).
std::shared_ptr<const ScenarioSource> OpenScenario(const ScenarioInput &input);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_SCENARIOFILES_H_
