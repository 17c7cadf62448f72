// peisim diff: every scenario under some paths (every point of a scenario's vary) booted
// on two builds of the module, and their traces compared event by event.
#ifndef TOOLS_PEISIM_EXPLORE_DIFF_H_
#define TOOLS_PEISIM_EXPLORE_DIFF_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "sim/trace/Trace.h"
#include "tools/peisim/scenario/Vary.h"

namespace peisim::explore {

// Where two traces part: the first event that differs, as each side has it (null where a
// trace has ended).
struct TraceDifference {
  size_t index = 0;  // from 0
  Json a, b;
};

std::optional<TraceDifference> FirstDifference(const std::vector<Json> &a, const std::vector<Json> &b);

// The trace of every boot of `scenario` on the build `image` (the host build when null).
std::vector<Json> TraceOf(const Scenario &scenario, sim::ModuleImage *image);

struct DiffInput {
  std::string label;  // the file
  Exploration exploration;
};

struct DiffSide {
  std::string label;  // "build/image/BootStatePei.te", "the host build"
  sim::ModuleImage *image = nullptr;
};

struct PointDifference {
  size_t input = 0;
  uint64_t point = 0;
  std::string inputs;  // the point's values, as reports show them
  TraceDifference difference;
};

// A file compared, as the report names it.
struct DiffedFile {
  std::string label;
  uint64_t points = 0;
};

struct DiffResult {
  uint64_t same = 0, different = 0;
  std::vector<DiffedFile> files;              // of each input
  std::vector<uint64_t> different_points;     // of each input
  std::vector<PointDifference> shown;         // the first ones of each input, in order

  // For a results file, and back.
  Json ToJson() const;
  static DiffResult FromJson(const Json &json);
  // Adds `other`'s files after this result's own.
  void Append(const DiffResult &other);
  // The result of file `input` alone.
  DiffResult File(size_t input) const;
};

struct DiffOptions {
  unsigned workers = 0;
  bool progress = true;
};

DiffResult Diff(const std::vector<DiffInput> &inputs, const DiffSide &a, const DiffSide &b, const DiffOptions &options);

// Each input same or different, with its first differences; the verdicts coloured when
// `colour`.
std::string DiffReport(const std::string &a, const std::string &b, const DiffResult &result, bool colour);
// The same for scripts.
Json DiffJson(const std::string &a, const std::string &b, const DiffResult &result);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_DIFF_H_
