// Grouping of overlapping detections.
#include <algorithm>
#include <cstdint>

#include "objdetect/classifier.h"

namespace objed {

namespace {

// Areas, corners and sums are taken in 64 bits: the same values wherever 32
// bits would not overflow, and no overflow where they would.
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

void RectGrouper::Add(const vl::rect2<int>* rects, size_t count) {
  const bool separate = !(threshold_ < 1.0);
  for (size_t i = 0; i < count; ++i) {
    const vl::rect2<int>& r = rects[i];
    const int64_t right = int64_t(r.x) + r.width;
    const int64_t bottom = int64_t(r.y) + r.height;
    bool joined = false;
    // The newest group that accepts the rectangle takes it.
    for (auto g = groups_.rbegin(); !separate && g != groups_.rend(); ++g) {
      const double overlap = static_cast<double>(IntersectionArea(g->rect, r));
      const double larger = static_cast<double>(std::max(Area(g->rect), Area(r)));
      if (!(overlap > larger * threshold_)) continue;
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
    if (!joined) groups_.push_back(Group{r, 1, r.x, r.y, right, bottom});
  }
}

std::vector<DetectionGroup> RectGrouper::Groups() const {
  std::vector<DetectionGroup> result;
  result.reserve(groups_.size());
  for (const Group& g : groups_) result.push_back(DetectionGroup{g.rect, g.count});
  return result;
}

DetectionGroup RectGrouper::Largest() const {
  DetectionGroup best{vl::rect2<int>(), 0};
  for (const Group& g : groups_)
    if (g.count > best.count) best = DetectionGroup{g.rect, g.count};
  return best;
}

std::vector<DetectionGroup> GroupRects(const std::vector<vl::rect2<int>>& rects,
                                       double threshold) {
  RectGrouper grouper(threshold);
  grouper.Add(rects.data(), rects.size());
  return grouper.Groups();
}

}  // namespace objed
