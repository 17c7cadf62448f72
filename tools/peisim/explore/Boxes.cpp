#include "tools/peisim/explore/Boxes.h"

#include <algorithm>
#include <map>

namespace peisim::explore {
namespace {

using Values = std::vector<uint32_t>;

// The canonical boxes of `boxes` from path `path` on, the earlier paths left out.
std::vector<Box> CanonicalFrom(const std::vector<const Box *> &boxes, size_t path) {
  if (boxes.empty()) return {};
  const size_t paths = boxes.front()->size();
  if (path + 1 == paths) {
    Values all;
    for (const Box *box : boxes) all.insert(all.end(), (*box)[path].begin(), (*box)[path].end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return {Box{all}};
  }
  // The boxes each value of this path is in: values in the same boxes share the rest.
  std::map<uint32_t, std::vector<size_t>> holders;
  for (size_t i = 0; i < boxes.size(); ++i) {
    for (uint32_t value : (*boxes[i])[path]) holders[value].push_back(i);
  }
  std::map<std::vector<size_t>, Values> alike;
  for (const auto &[value, in] : holders) alike[in].push_back(value);
  // Values whose rest is the same set of points go into one box.
  std::map<std::vector<Box>, Values> by_rest;
  for (const auto &[in, values] : alike) {
    std::vector<const Box *> rest;
    for (size_t i : in) rest.push_back(boxes[i]);
    Values &into = by_rest[CanonicalFrom(rest, path + 1)];
    into.insert(into.end(), values.begin(), values.end());
  }
  std::vector<Box> out;
  for (auto &[rest, values] : by_rest) {
    std::sort(values.begin(), values.end());
    for (const Box &tail : rest) {
      Box box{values};
      box.insert(box.end(), tail.begin(), tail.end());
      out.push_back(std::move(box));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

std::vector<Box> CanonicalBoxes(const std::vector<Box> &boxes) {
  if (boxes.empty() || boxes.front().empty()) return boxes.empty() ? boxes : std::vector<Box>{Box{}};
  std::vector<const Box *> all;
  for (const Box &box : boxes) all.push_back(&box);
  return CanonicalFrom(all, 0);
}

namespace {

// Whether `into` and `from` differ in one path only, where every value of `from` follows
// those of `into`: their union is then one box, `into` with that path's values of `from`
// after its own. Returns the path, or the paths' count when they do not join.
size_t JoiningPath(const Box &into, const Box &from) {
  size_t differing = into.size();
  for (size_t p = 0; p < into.size(); ++p) {
    if (into[p] == from[p]) continue;
    if (differing != into.size() || into[p].back() >= from[p].front()) return into.size();
    differing = p;
  }
  return differing;
}

}  // namespace

void BoxList::Add(const std::vector<uint32_t> &point) {
  canonical_ = false;
  Box spare;
  if (!boxes_.empty() && !point.empty()) {
    Box &last = boxes_.back();
    bool same = true;
    for (size_t i = 0; i + 1 < point.size() && same; ++i) same = last[i].size() == 1 && last[i][0] == point[i];
    if (same && last.back().back() < point.back()) {
      last.back().push_back(point.back());
      return;
    }
    // The last box is whole now: joined to the one before it where they make one box (a
    // run along the last path next to a run with the same values), and so on back, so that
    // points in order make few boxes. Its room takes the new point.
    while (boxes_.size() > 1) {
      Box &before = boxes_[boxes_.size() - 2];
      const size_t path = JoiningPath(before, boxes_.back());
      if (path == point.size()) break;
      before[path].insert(before[path].end(), boxes_.back()[path].begin(), boxes_.back()[path].end());
      if (spare.empty()) spare = std::move(boxes_.back());
      boxes_.pop_back();
    }
  }
  spare.resize(point.size());
  for (size_t i = 0; i < point.size(); ++i) spare[i].assign(1, point[i]);
  boxes_.push_back(std::move(spare));
  // Points that come in order make few boxes; in any other order the list is kept short.
  if (boxes_.size() > 2 * canonical_size_ + 64) Canonical();
}

void BoxList::Add(const std::vector<Box> &boxes) {
  canonical_ = canonical_ && boxes.empty();
  boxes_.insert(boxes_.end(), boxes.begin(), boxes.end());
  if (boxes_.size() > 2 * canonical_size_ + 64) Canonical();
}

const std::vector<Box> &BoxList::Canonical() {
  if (!canonical_) {
    boxes_ = CanonicalBoxes(boxes_);
    canonical_size_ = boxes_.size();
    canonical_ = true;
  }
  return boxes_;
}

Json BoxList::ToJson() { return Json(Canonical()); }

std::vector<Box> BoxList::FromJson(const Json &json) { return json.get<std::vector<Box>>(); }

}  // namespace peisim::explore
