// Grouping of overlapping detections.
#include <algorithm>
#include <cstdint>

#include "objdetect/classifier.h"

namespace objed {

namespace {

struct Group {
  vl::rect2<int> rect;
  int32_t count;
  // Sums of the members' left-top and right-bottom corners. Areas, corners
  // and sums are taken in 64 bits: the same values wherever 32 bits would
  // not overflow, and no overflow where they would.
  int64_t left;
  int64_t top;
  int64_t right;
  int64_t bottom;
};

inline int64_t Area(const vl::rect2<int>& r) {
  return static_cast<int64_t>(r.width) * r.height;
}

int64_t IntersectionArea(const vl::rect2<int>& a, const vl::rect2<int>& b) {
  const int64_t left = std::max(a.x, b.x);
  const int64_t top = std::max(a.y, b.y);
  const int64_t width = std::min(int64_t(a.x) + a.width, int64_t(b.x) + b.width) - left;
  const int64_t height = std::min(int64_t(a.y) + a.height, int64_t(b.y) + b.height) - top;
  if (width <= 0 || height <= 0) return 0;
  return width * height;
}

}  // namespace

std::vector<DetectionGroup> GroupRects(const std::vector<vl::rect2<int>>& rects,
                                       double threshold) {
  std::vector<DetectionGroup> result;
  if (!(threshold < 1.0)) {
    result.reserve(rects.size());
    for (const vl::rect2<int>& r : rects) result.push_back(DetectionGroup{r, 1});
    return result;
  }
  std::vector<Group> groups;
  for (const vl::rect2<int>& r : rects) {
    const int64_t right = int64_t(r.x) + r.width;
    const int64_t bottom = int64_t(r.y) + r.height;
    bool joined = false;
    // The newest group that accepts the rectangle takes it.
    for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
      const double overlap = static_cast<double>(IntersectionArea(g->rect, r));
      const double larger = static_cast<double>(std::max(Area(g->rect), Area(r)));
      if (!(overlap > larger * threshold)) continue;
      g->left += r.x;
      g->top += r.y;
      g->right += right;
      g->bottom += bottom;
      ++g->count;
      // Truncating divisions; every mean of int32 values fits an int32.
      const int64_t n = g->count;
      const int64_t x = g->left / n;
      const int64_t y = g->top / n;
      g->rect = vl::rect2<int>(static_cast<int>(x), static_cast<int>(y),
                               static_cast<int>(g->right / n - x),
                               static_cast<int>(g->bottom / n - y));
      joined = true;
      break;
    }
    if (!joined) groups.push_back(Group{r, 1, r.x, r.y, right, bottom});
  }
  result.reserve(groups.size());
  for (const Group& g : groups) result.push_back(DetectionGroup{g.rect, g.count});
  return result;
}

}  // namespace objed
