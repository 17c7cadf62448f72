// The points of an exploration. A scenario file may carry `vary`, a map from a path in
// the scenario to the values it takes (a list, an inclusive range "0..255", or a list
// that holds ranges), and `fail_each`. Every combination of the values is one point: the
// scenario with those values in place.
#ifndef TOOLS_PEISIM_SCENARIO_VARY_H_
#define TOOLS_PEISIM_SCENARIO_VARY_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/peisim/scenario/ScenarioFile.h"

namespace peisim {

struct VaryValue {
  std::string label;               // as reports show it: "0xAF", "BOOT_ON_S3_RESUME", "02"
  std::optional<uint64_t> number;  // numbers compress into ranges
  Json given;                 // as the file gives it, a range's number as a number
  std::function<void(Scenario &)> apply;
};

struct VariedPath {
  std::string path;   // as the file writes it: "machine.cmos.0xAF"
  std::string label;  // short, for reports: "0xAF", "\"zDBG\"", "hsfs", "boots[0].boot_mode"
  Json::json_pointer pointer;  // where a value goes in the scenario document
  std::vector<VaryValue> values;
  // Whether each value sets the same places whatever a value set there before, so that a
  // value can be set over another (not so for variables, whose order is the order they came).
  bool overwrites = true;
};

class Exploration {
 public:
  // The largest number of points one exploration may have.
  static constexpr uint64_t kMostPoints = uint64_t{1} << 32;

  Scenario base;                   // the scenario without vary
  Json document;              // the same as the file writes it
  std::vector<VariedPath> paths;   // in the order the file gives them
  bool fail_each = false;

  // The product of the number of values of every path; 1 when nothing varies.
  uint64_t points() const;
  // The value of each path at `point`: the last path varies fastest.
  void Decode(uint64_t point, std::vector<uint32_t> &values) const;
  // Moves `values` on to the next point, as Decode of the next number gives it; returns the
  // first path whose value changed (paths.size() past the last point, the values back at
  // the first).
  size_t Step(std::vector<uint32_t> &values) const;
  // Puts the values of `point` into `scenario`, a copy of `base`.
  void Apply(const std::vector<uint32_t> &values, Scenario &scenario) const;
  // Puts the values of the paths from `first` on into `scenario`, which holds a point with
  // the same values before `first`: the scenario Apply makes of `base`, when Overwrites(first).
  void ApplyFrom(size_t first, const std::vector<uint32_t> &values, Scenario &scenario) const;
  // Whether every path from `first` on overwrites.
  bool Overwrites(size_t first) const;
  // "0xAC 2, 0xAF 0xFF": the values of a point as reports show it.
  std::string Describe(const std::vector<uint32_t> &values) const;
  // The scenario document of a point: `document` with the point's values in place.
  Json PointDocument(const std::vector<uint32_t> &values) const;
};

// Parses a scenario file that may carry vary and fail_each. Every value is checked as if
// it stood in the scenario at its path; a mistake is an InputError at vary.PATH[i]. `path`
// is the file the text came from, for a cmos_file next to it (empty: none).
Exploration ParseExploration(std::string_view text, const std::string &path = "");

// How reports write a number that a user varies: 0 to 9 in decimal, others in hex ("0xAF").
std::string ValueLabel(uint64_t value);

}  // namespace peisim

#endif  // TOOLS_PEISIM_SCENARIO_VARY_H_
