// Which of the scenarios found a suite runs, as pytest's -k and --ignore-glob choose: an
// expression of words matched against each scenario's path and name, and patterns of
// paths left out.
#ifndef TOOLS_PEISIM_SCENARIO_SELECTION_H_
#define TOOLS_PEISIM_SCENARIO_SELECTION_H_

#include <memory>
#include <string>
#include <vector>

namespace peisim {

class Selection {
 public:
  // `filter`: words joined by `and`, `or`, `not` and parentheses, each word true when it is
  // part of the path or the name (case ignored): "recovery and not s3". Empty: every
  // scenario. `exclude`: shell patterns (fnmatch) of paths: a scenario is left out when its
  // path, or a directory its path is under, matches one.
  //
  // @param filter   the -k expression
  // @param exclude  the --exclude patterns
  // A UsageError for an expression that cannot be read.
  Selection(const std::string &filter, std::vector<std::string> exclude);
  ~Selection();
  Selection(Selection &&) noexcept;

  // Whether the -k expression needs the scenario's name to decide.
  bool needs_name() const { return static_cast<bool>(filter_); }

  // @param path  the scenario's path, as found
  // @param name  its `name`, or "" when it has none
  // @return whether the scenario is run
  bool Selects(const std::string &path, const std::string &name) const;

  struct Node;

 private:
  std::unique_ptr<Node> filter_;
  std::vector<std::string> exclude_;
};

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_SELECTION_H_
