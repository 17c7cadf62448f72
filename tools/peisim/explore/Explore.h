// peisim explore: every point of a scenario's vary, and with fail_each every call of each
// point's plain run failing once with an error and once with a warning. The outcomes are
// grouped into classes; the invariants are checked on every point.
#ifndef TOOLS_PEISIM_EXPLORE_EXPLORE_H_
#define TOOLS_PEISIM_EXPLORE_EXPLORE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/ModuleImage.h"
#include "tools/peisim/batch/Shard.h"
#include "tools/peisim/output/OutputFile.h"
#include "tools/peisim/scenario/Vary.h"
#include "tools/peisim/explore/BootFacts.h"
#include "tools/peisim/explore/Boxes.h"

namespace peisim::explore {

struct ExploreOptions {
  unsigned workers = 0;  // 0: one per core
  bool fail_each = false;
  OutputFile *csv = nullptr;   // every point as CSV, when given
  OutputFile *json = nullptr;  // every point and the classes as JSON, when given
  bool progress = true;  // a bar on standard error when it is a terminal
  batch::Shard shard;    // the block of points run: all of them unless a shard is given
  bool keep_findings = false;  // keep what a merge needs in ExploreResult::findings
  bool keep_rows = false;      // with keep_findings: every point's CSV and JSON row too
  // With keep_rows: the most bytes of rows kept. A run that keeps more stops with a
  // UsageError, so that a shard of many points holds no more than its results file could.
  size_t most_kept_rows = SIZE_MAX;
};

// One run of fail_each: a call failed once, with an error or a warning.
struct FailedCall {
  unsigned boot = 0;  // from 1
  std::string call;   // the call and what narrows it: "cmos.read 0xAF", "key.write \"AUPO\""
  unsigned nth = 0;   // which of the boot's such calls, from 1
  bool error = true;  // EFI_DEVICE_ERROR, or the warning EFI_WARN_STALE_DATA

  // "boot 1 cmos.read 0xAF #1 error"
  std::string Label() const;
  bool operator<(const FailedCall &other) const;
};

// {"boot", "call", "nth", "status": "error" or "warning"}
Json FailJson(const FailedCall &fail);

// One class of outcomes: the runs whose boots all ended alike.
struct OutcomeClass {
  std::vector<Json> boots;  // as BootFacts::ToJson, a CMOS field's values as histories (BootText)
  uint64_t count = 0;
  uint64_t first_point = 0;
  std::string first_fail;             // the failed call of the first run there, "" for none
  std::vector<Box> inputs;            // exactly the points whose plain run ends here
  std::vector<Box> failing_inputs;    // exactly the points a failed call of which ends here
  std::vector<FailedCall> fails;      // with fail_each: every failed call that ends here, once
};

struct ShownViolation {
  Invariant invariant;
  std::string point;  // the input values
  unsigned boot;
  std::string detail;
};

struct ExploreResult {
  uint64_t points = 0;  // every run: vary points and their failing-call runs
  uint64_t boots = 0;
  std::vector<OutcomeClass> classes;  // most points first
  uint64_t violating_points[kInvariantCount] = {};
  std::vector<ShownViolation> violations;  // the first ones of each invariant, in point order
  bool faulted = false;
  double seconds = 0;
  unsigned workers = 0;
  Json findings;  // with keep_findings: the raw findings, with keep_rows every point's rows
};

// Runs the exploration; writes --csv and --json as the points come.
ExploreResult Explore(const Exploration &exploration, sim::ModuleImage *image, const ExploreOptions &options);

// The result one run over every point gives, from the findings of shards that cover the
// points in blocks, given in block order; writes --csv and --json of every point from the
// rows they kept. The time is the longest shard's, the workers those of all shards.
ExploreResult MergeExplorations(const Exploration &exploration, const std::vector<Json> &parts,
                                const ExploreOptions &options);

// The class table, the violations and the closing line; the verdicts coloured when
// `colour` (ColourWanted).
std::string ExploreReport(const std::string &name, const Exploration &exploration, const ExploreResult &result,
                          bool colour);

// The scenario document of one run of an exploration, for `peisim run`: point `point`
// with its values in place and, when `fail` names a failed call of fail_each ("boot 1
// cmos.read 0xAF #1 error"), that call as the first fail rule of its boot; named after the
// exploration and described by its inputs. Throws InputError when the point has no such call.
Json RunDocument(const Exploration &exploration, uint64_t point, const std::string &fail,
                      sim::ModuleImage *image);

// The class table as a pin file keeps it: the number of runs and each class's count,
// boots, inputs and failed calls, in report order.
Json PinnedClasses(const Exploration &exploration, const ExploreResult &result);

// What differs between a pinned class table and the one found, one line a difference;
// none when they are the same. Classes are matched by what their boots did.
std::vector<std::string> PinDifferences(const Json &pinned, const Json &found);

// "0xAC 0, 5; 0xAF any": a box of points, path by path.
std::string BoxText(const Exploration &exploration, const Box &box);

// The values of a path that lead to a class, short: "0..1, 0xFF", or "any".
std::string ValuesText(const VariedPath &path, const std::vector<bool> &present);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_EXPLORE_H_
