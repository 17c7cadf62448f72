// The points of a class as a short, exact list of boxes. A point gives each varied path
// one of its values; a box gives each path a set of values and holds every combination of
// them. A class's points are the union of its boxes, which never overlap.
#ifndef TOOLS_PEISIM_EXPLORE_BOXES_H_
#define TOOLS_PEISIM_EXPLORE_BOXES_H_

#include <cstdint>
#include <vector>

#include "sim/trace/Trace.h"
#include "tools/peisim/support/Json.h"

namespace peisim::explore {

// Per varied path, the indices of its values, ascending.
using Box = std::vector<std::vector<uint32_t>>;

// Boxes as points come: a point next to the last one along the last path widens it.
class BoxList {
 public:
  // Adds one point: the index of each path's value.
  void Add(const std::vector<uint32_t> &point);
  // Adds boxes that overlap none of these.
  void Add(const std::vector<Box> &boxes);
  // The same points as the canonical list: the boxes depend only on the set of points, not
  // on the order they came in or how they were split, so that lists made apart and merged
  // read as one made whole.
  const std::vector<Box> &Canonical();

  Json ToJson();
  static std::vector<Box> FromJson(const Json &json);

 private:
  std::vector<Box> boxes_;
  size_t canonical_size_ = 0;  // boxes_ is canonical while it has this size
  bool canonical_ = true;
};

// The canonical list of boxes that holds exactly the points of `boxes`, which must not
// overlap: the values of the first path are grouped by what the other paths take with
// them, and so on along the paths.
std::vector<Box> CanonicalBoxes(const std::vector<Box> &boxes);

}  // namespace peisim::explore

#endif  // TOOLS_PEISIM_EXPLORE_BOXES_H_
