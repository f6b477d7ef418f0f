#include "objdetect/classifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using R = vl::rect2<int>;
using objed::DetectionGroup;

struct Expected {
  R rect;
  int count;
};

TEST(GroupRects, Table) {
  struct Case {
    const char* name;
    std::vector<R> rects;
    double threshold;
    std::vector<Expected> groups;
  };
  const Case cases[] = {
      {"empty", {}, 0.5, {}},
      {"threshold 1 keeps every rectangle",
       {R(0, 0, 10, 10), R(0, 0, 10, 10), R(3, 4, 5, 6)},
       1.0,
       {{R(0, 0, 10, 10), 1}, {R(0, 0, 10, 10), 1}, {R(3, 4, 5, 6), 1}}},
      {"half overlap merges with truncated means",
       {R(0, 0, 10, 10), R(1, 1, 10, 10)},
       0.5,
       {{R(0, 0, 10, 10), 2}}},
      {"the test is strict: 81 is not above 100 x 0.81",
       {R(0, 0, 10, 10), R(1, 1, 10, 10)},
       0.81,
       {{R(0, 0, 10, 10), 1}, {R(1, 1, 10, 10), 1}}},
      {"touching rectangles never join",
       {R(0, 0, 10, 10), R(10, 0, 10, 10), R(0, 10, 10, 10)},
       0.0,
       {{R(0, 0, 10, 10), 1}, {R(10, 0, 10, 10), 1}, {R(0, 10, 10, 10), 1}}},
      {"threshold 0 joins any overlap",
       {R(0, 0, 10, 10), R(9, 9, 10, 10)},
       0.0,
       {{R(4, 4, 10, 10), 2}}},
      {"a negative threshold joins the first group without overlap",
       {R(0, 0, 10, 10), R(100, 100, 4, 4), R(-50, 7, 2, 2)},
       -0.1,
       {{R(16, 35, 6, 6), 3}}},
      {"the newest accepting group takes the rectangle",
       {R(0, 0, 10, 10), R(4, 0, 10, 10), R(2, 0, 10, 10)},
       0.7,
       {{R(0, 0, 10, 10), 1}, {R(3, 0, 10, 10), 2}}},
      {"areas beyond 32 bits",
       {R(0, 0, 100000, 100000), R(2, 2, 100000, 100000)},
       0.5,
       {{R(1, 1, 100000, 100000), 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DetectionGroup> got = objed::GroupRects(c.rects, c.threshold);
    ASSERT_EQ(got.size(), c.groups.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rect, c.groups[i].rect) << i << ": " << got[i].rect.x << "," << got[i].rect.y
                                               << "," << got[i].rect.width << ","
                                               << got[i].rect.height;
      EXPECT_EQ(got[i].count, c.groups[i].count) << i;
    }
  }
}

}  // namespace
