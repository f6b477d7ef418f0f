/*
 * Numbers the 4-connected zero-pixel regions by breadth-first flood fill. A raster scan finds each
 * zero pixel that has no label yet, gives it the next number, and drains a PixelQueue; each pixel
 * taken from the queue labels and queues its unlabelled zero neighbours. The one queue serves
 * every region and is empty again before the scan moves on. Labels double as visited marks, so the
 * label image is cleared first.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "image/morph/morph.h"

namespace {

// A first-in, first-out queue of pixel positions that grows by doubling.
// Every pixel is labelled when it is queued, so it enters at most once.
class PixelQueue {
 public:
  ~PixelQueue() { std::free(items_); }
  bool empty() const { return head_ == tail_; }
  bool Push(int32_t x, int32_t y) {
    if (tail_ == capacity_) {
      if (head_ > 0) {  // reuse the consumed front before growing
        std::memmove(items_, items_ + head_, (tail_ - head_) * sizeof(Item));
        tail_ -= head_;
        head_ = 0;
      }
      if (tail_ == capacity_) {
        // Capacity runs 1024, 2048, 4096 items, and grows only when compacting freed nothing.
        const size_t grown = capacity_ ? capacity_ * 2 : 1024;
        Item* p = static_cast<Item*>(std::realloc(items_, grown * sizeof(Item)));
        // A failed realloc leaves the old buffer owned and the item unpushed.
        if (!p) return false;
        items_ = p;
        capacity_ = grown;
      }
    }
    items_[tail_++] = Item{x, y};
    return true;
  }
  // Precondition: the queue is not empty.
  void Pop(int32_t* x, int32_t* y) {
    *x = items_[head_].x;
    *y = items_[head_].y;
    ++head_;
  }

 private:
  struct Item {
    int32_t x, y;
  };
  Item* items_ = nullptr;
  size_t head_ = 0, tail_ = 0, capacity_ = 0;
};

}  // namespace

RaxErr LabelImageComponents(RaxImg* labels, const RaxImg* src, int* count) {
  int fit = AssureRaxImageFits(src, TYP_UINT8, 1);
  if (fit < 0) return fit;
  if (fit > 0) return BAD_ARGS;
  fit = AssureRaxImageFits(labels, TYP_UINT32, 1);
  if (fit < 0) return fit;
  if (fit > 0 || !count) return BAD_ARGS;
  // Labels are written at every source position.
  if (labels->width < src->width || labels->height < src->height) return BAD_ARGS;
  const uint32_t zero = 0;
  // Clearing is required because a non-zero label means already visited; label pixels beyond the
  // source keep this 0.
  const RaxErr rc = FillRaxImage(labels, &zero, 4);
  if (rc < 0) return rc;

  const int W = src->width, H = src->height;
  const auto srcAt = [src](int x, int y) {
    // The 64-bit product keeps y * stride from overflowing int on tall images.
    return src->pScan0[static_cast<int64_t>(y) * src->stride + x];
  };
  const auto labelAt = [labels](int x, int y) {
    return labels->pScan0 + static_cast<int64_t>(y) * labels->stride + 4 * static_cast<int64_t>(x);
  };
  const auto get = [&](int x, int y) {
    uint32_t v;
    std::memcpy(&v, labelAt(x, y), 4);
    return v;
  };
  const auto set = [&](int x, int y, uint32_t v) { std::memcpy(labelAt(x, y), &v, 4); };

  PixelQueue queue;
  uint32_t next = 1;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // Non-zero source pixels are background; a labelled zero pixel was reached from an earlier
      // seed.
      if (srcAt(x, y) != 0 || get(x, y) != 0) continue;
      set(x, y, next);
      if (!queue.Push(x, y)) return NO_MEMORY;
      while (!queue.empty()) {
        int32_t cx, cy;
        queue.Pop(&cx, &cy);
        static const int kStep[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
        for (const auto& d : kStep) {
          const int nx = cx + d[0], ny = cy + d[1];
          if (nx < 0 || nx >= W || ny < 0 || ny >= H) continue;
          if (srcAt(nx, ny) != 0 || get(nx, ny) != 0) continue;
          set(nx, ny, next);
          if (!queue.Push(nx, ny)) return NO_MEMORY;
        }
      }
      // A wrap to 0 means every 32-bit label is used.
      if (++next == 0) return INTERNAL_ERROR;
    }
  }
  *count = static_cast<int>(next - 1);
  return NO_ERRORS;
}
