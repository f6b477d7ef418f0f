// Grouping of overlapping detections.
#include <algorithm>
#include <cstdint>

#include "image/core/detail/vector_level.h"
#include "objdetect/classifier.h"
#include "objdetect/detail/group_scan.h"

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

// Each rectangle is tried against every group newer than the one that takes
// it, most of them far away: the vector form tries eight at a time.
int64_t RectGrouper::NewestAccepting(const vl::rect2<int>& r) const {
  const int64_t count = static_cast<int64_t>(groups_.size());
  if (rax::UsableVectorLevel(vectorLevel_) >= rax::kVectorAvx512) {
    const detail::GroupColumns columns{left_.data(), top_.data(), right_.data(), bottom_.data(),
                                       area_.data()};
    const int64_t found = detail::NewestAcceptingGroupAvx512(
        columns, count, r.x, r.y, int64_t(r.x) + r.width, int64_t(r.y) + r.height, Area(r),
        threshold_);
    if (found != -2) return found;
  }
  for (int64_t g = count - 1; g >= 0; --g) {
    const vl::rect2<int>& rect = groups_[static_cast<size_t>(g)].rect;
    const double overlap = static_cast<double>(IntersectionArea(rect, r));
    const double larger = static_cast<double>(std::max(Area(rect), Area(r)));
    if (overlap > larger * threshold_) return g;
  }
  return -1;
}

void RectGrouper::SetColumns(size_t g) {
  const vl::rect2<int>& r = groups_[g].rect;
  left_[g] = r.x;
  top_[g] = r.y;
  right_[g] = int64_t(r.x) + r.width;
  bottom_[g] = int64_t(r.y) + r.height;
  area_[g] = Area(r);
}

void RectGrouper::Add(const vl::rect2<int>* rects, size_t count) {
  const bool separate = !(threshold_ < 1.0);
  for (size_t i = 0; i < count; ++i) {
    const vl::rect2<int>& r = rects[i];
    const int64_t right = int64_t(r.x) + r.width;
    const int64_t bottom = int64_t(r.y) + r.height;
    // The newest group that accepts the rectangle takes it.
    const int64_t taker = separate ? -1 : NewestAccepting(r);
    if (taker < 0) {
      groups_.push_back(Group{r, 1, r.x, r.y, right, bottom});
      for (std::vector<int64_t>* column : {&left_, &top_, &right_, &bottom_, &area_})
        column->push_back(0);
      SetColumns(groups_.size() - 1);
      continue;
    }
    Group* g = &groups_[static_cast<size_t>(taker)];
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
    SetColumns(static_cast<size_t>(taker));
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
