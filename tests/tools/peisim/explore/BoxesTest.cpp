// A class's points as boxes: exact, and the same however the points came.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "tools/peisim/explore/Boxes.h"

namespace test {
namespace {

using peisim::explore::Box;
using peisim::explore::BoxList;
using peisim::explore::CanonicalBoxes;
using Point = std::vector<uint32_t>;

std::set<Point> PointsOf(const std::vector<Box> &boxes) {
  std::set<Point> points;
  for (const Box &box : boxes) {
    std::vector<Point> partial = {{}};
    for (const auto &values : box) {
      std::vector<Point> longer;
      for (const Point &p : partial) {
        for (uint32_t v : values) {
          longer.push_back(p);
          longer.back().push_back(v);
        }
      }
      partial = longer;
    }
    for (const Point &p : partial) EXPECT_TRUE(points.insert(p).second) << "boxes overlap";
  }
  return points;
}

// Every point but the corner (0, 0) of a 3 x 3 grid: two boxes, not one per path.
TEST(Boxes, TheRestOfAGridIsTwoBoxes) {
  BoxList list;
  for (uint32_t a = 0; a < 3; ++a) {
    for (uint32_t b = 0; b < 3; ++b) {
      if (a || b) list.Add(Point{a, b});
    }
  }
  EXPECT_EQ(list.Canonical(), (std::vector<Box>{{{0}, {1, 2}}, {{1, 2}, {0, 1, 2}}}));
}

// Random sets of a 4 x 3 x 5 grid, added in order and shuffled and split in parts: the
// boxes hold exactly the points, and the canonical list is the same each way.
TEST(Boxes, AreExactAndTheSameWhateverTheOrderAndSplit) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::vector<Point> points;
    for (uint32_t a = 0; a < 4; ++a) {
      for (uint32_t b = 0; b < 3; ++b) {
        for (uint32_t c = 0; c < 5; ++c) {
          if (random() % 3 == 0) points.push_back({a, b, c});
        }
      }
    }
    if (points.empty()) continue;
    BoxList in_order;
    for (const Point &p : points) in_order.Add(p);
    const std::vector<Box> canonical = in_order.Canonical();
    EXPECT_EQ(PointsOf(canonical), std::set<Point>(points.begin(), points.end()));

    std::shuffle(points.begin(), points.end(), random);
    const size_t half = points.size() / 2;
    BoxList first, second;
    for (size_t i = 0; i < points.size(); ++i) (i < half ? first : second).Add(points[i]);
    BoxList merged;
    merged.Add(BoxList::FromJson(first.ToJson()));
    merged.Add(BoxList::FromJson(second.ToJson()));
    EXPECT_EQ(merged.Canonical(), canonical) << "round " << round;
    EXPECT_EQ(CanonicalBoxes(canonical), canonical);
  }
}

}  // namespace
}  // namespace test
