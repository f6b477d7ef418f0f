/*
 * Checks rectangle grouping against the rule written out in ReferenceGroups. Each rectangle, in
 * input order, joins the newest group whose current mean rectangle it overlaps by more than
 * threshold times the larger of the two areas, and otherwise opens a group of its own. A table
 * pins exact GroupRects results on edge cases. A randomised test feeds a growing list to
 * RectGrouper in chunks and, after every chunk, compares its groups and its largest group with the
 * reference over the list so far, at a scalar and a vector search level.
 */
#include "objdetect/classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
  // Worked case: R(0,0,10,10) and R(1,1,10,10) overlap 9 x 9 = 81 against 100 x 0.5, so they join;
  // edge sums l = 1 and r = 21 over n = 2 give 0 and 10, so the group keeps the first rectangle.
  // With threshold -0.1 all three rectangles join the one group, and sums l = 50, t = 107, r = 66,
  // b = 123 over 3 give (16, 35, 22 - 16, 41 - 35).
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
    // ASSERT leaves the whole test on a size mismatch, so later cases go unchecked, but the loop
    // below then never indexes past either vector.
    ASSERT_EQ(got.size(), c.groups.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].rect, c.groups[i].rect) << i << ": " << got[i].rect.x << "," << got[i].rect.y
                                               << "," << got[i].rect.width << ","
                                               << got[i].rect.height;
      EXPECT_EQ(got[i].count, c.groups[i].count) << i;
    }
  }
}

// The grouping rule tried group by group, newest first, from scratch: the
// plain reference the carried-on grouping is held to.
std::vector<DetectionGroup> ReferenceGroups(const std::vector<R>& rects, double threshold) {
  // A group as the reference keeps it: its mean rectangle, its member count, and the 64-bit sums
  // of left, top, right and bottom edges that the mean is taken from.
  struct G {
    R rect;
    int count;
    int64_t l, t, r, b;
  };
  // Areas are computed in 64 bits because 100000 x 100000 in the last table case exceeds int.
  auto area = [](const R& a) { return int64_t{a.width} * a.height; };
  std::vector<G> groups;
  for (const R& q : rects) {
    G* taker = nullptr;
    // A threshold of 1 or more skips the search, so each rectangle opens a group. The reverse walk
    // makes the newest accepting group win: R(2,0,10,10) overlaps both earlier groups by 80, above
    // 70, and joins the second.
    for (auto g = groups.rbegin(); threshold < 1.0 && g != groups.rend(); ++g) {
      const int64_t w = std::min(int64_t{g->rect.x} + g->rect.width, int64_t{q.x} + q.width) -
                        std::max(g->rect.x, q.x);
      const int64_t h = std::min(int64_t{g->rect.y} + g->rect.height, int64_t{q.y} + q.height) -
                        std::max(g->rect.y, q.y);
      // Touching or disjoint rectangles count as overlap 0. That fails the strict test at
      // threshold 0 but passes under any negative threshold, since the right side is then
      // negative.
      const double overlap = w > 0 && h > 0 ? double(w * h) : 0.0;
      if (overlap > double(std::max(area(g->rect), area(q))) * threshold) {
        taker = &*g;
        break;
      }
    }
    if (!taker) {
      groups.push_back(G{q, 1, q.x, q.y, int64_t{q.x} + q.width, int64_t{q.y} + q.height});
      continue;
    }
    taker->l += q.x;
    taker->t += q.y;
    taker->r += int64_t{q.x} + q.width;
    taker->b += int64_t{q.y} + q.height;
    const int64_t n = ++taker->count;
    // Each edge mean is truncated on its own and the size is their difference, r/n - l/n rather
    // than (r - l)/n; integer division truncates toward zero, also for negative sums.
    taker->rect = R(int(taker->l / n), int(taker->t / n), int(taker->r / n - taker->l / n),
                    int(taker->b / n - taker->t / n));
  }
  std::vector<DetectionGroup> out;
  for (const G& g : groups) out.push_back(DetectionGroup{g.rect, g.count});
  return out;
}

TEST(RectGrouper, GrowingListGroupsAsTheWholeList) {
  // Detections around a few centres, as a scan over scales gives them, fed
  // in random chunks: after every chunk the groups (and the largest, the
  // first among equals) are those of the plain rule over the list so far,
  // and so are GroupRects' over the list at once. Some lists take, midway, a
  // rectangle of negative width or one far larger than the rest; the last
  // trial scatters them into hundreds of groups. The scalar search and the
  // widest vector one (groups tried eight at a time, the oldest block
  // partial) both.
  std::mt19937 rng(83);
  for (const int level : {rax::kVectorNone, rax::kVectorAvx512}) {
    for (const double threshold : {-0.1, 0.0, 0.3, 0.5, 0.9, 1.0}) {
      for (int trial = 0; trial < 5; ++trial) {
        std::vector<R> all;
        // spread 40 widens the 70-pixel offset range to 2800 pixels in trial 4.
        const int spread = trial == 4 ? 40 : 1;
        for (int i = 0; i < 300; ++i) {
          if (i == 150 && trial == 2) all.push_back(R(-40, -40, 30000, 30000));
          if (i == 100 && trial == 3) all.push_back(R(60, 20, -5, 40));
          const int c = static_cast<int>(rng() % 4);
          const int size = 20 + static_cast<int>(rng() % 30);
          all.push_back(R(c * 97 - 60 + static_cast<int>(rng() % (70 * spread)),
                          c * 41 - 30 + static_cast<int>(rng() % (70 * spread)), size,
                          size + static_cast<int>(rng() % 5)));
        }
        SCOPED_TRACE(testing::Message() << "level " << level << " trial " << trial);
        objed::RectGrouper grouper(threshold, level);
        EXPECT_EQ(grouper.Largest().count, 0);
        size_t fed = 0;
        while (fed < all.size()) {
          // A chunk may be 0, so Add is also called with an empty range and the checks rerun on an
          // unchanged prefix.
          const size_t chunk = std::min(all.size() - fed, static_cast<size_t>(rng() % 40));
          grouper.Add(all.data() + fed, chunk);
          fed += chunk;
          const std::vector<R> prefix(all.begin(), all.begin() + static_cast<long>(fed));
          const std::vector<DetectionGroup> want = ReferenceGroups(prefix, threshold);
          const std::vector<DetectionGroup> got = grouper.Groups();
          ASSERT_EQ(got.size(), want.size()) << "threshold " << threshold << " fed " << fed;
          // Here GroupRects over the prefix is held only to the reference's group count; the table
          // above checks its rectangles.
          ASSERT_EQ(objed::GroupRects(prefix, threshold).size(), want.size());
          DetectionGroup largest{R(), 0};
          for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(got[i].rect, want[i].rect) << i;
            ASSERT_EQ(got[i].count, want[i].count) << i;
            // Strict > keeps the earliest group among equal counts. With no groups the expectation
            // stays at count 0, matching the grouper before any Add.
            if (want[i].count > largest.count) largest = want[i];
          }
          EXPECT_EQ(grouper.Largest().rect, largest.rect);
          EXPECT_EQ(grouper.Largest().count, largest.count);
        }
      }
    }
  }
}

}  // namespace
