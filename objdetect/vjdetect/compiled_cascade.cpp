/*
 * Flattens a Cascade into contiguous arrays bound to one integral image. Stages refer to ranges of
 * weak classifiers, and each weak classifier to ranges of rectangles and table values. Rectangle
 * corners become float offsets from a window's origin using this integral's row stride, so a
 * changed stride needs a new Compile.
 */
#include "objdetect/vjdetect/detail/compiled_cascade.h"

#include <cmath>

namespace vjdetect_detail {

bool CompiledCascade::Compile(const Cascade& cascade, const RaxImg* integral) {
  // The stride must be a whole number of floats and the origin float-aligned, for the offsets to
  // index floats directly.
  if (!integral || !integral->pScan0 || integral->stride % static_cast<int>(sizeof(float)) != 0 ||
      reinterpret_cast<uintptr_t>(integral->pScan0) % alignof(float) != 0)
    return false;
  origin_ = integral->pScan0;
  // The row length is counted in floats, not bytes.
  row_ = integral->stride / static_cast<ptrdiff_t>(sizeof(float));
  rects_.clear();
  values_.clear();
  weak_.clear();
  stages_.clear();
  for (const StrongClassifier& stage : cascade.stages()) {
    stages_.push_back(Stage{static_cast<uint32_t>(weak_.size()),
                            static_cast<uint32_t>(stage.weak().size())});
    for (const WeakClassifier& w : stage.weak()) {
      weak_.push_back(Weak{static_cast<uint32_t>(rects_.size()),
                           static_cast<uint32_t>(w.rects().size()),
                           static_cast<uint32_t>(values_.size()),
                           static_cast<uint32_t>(w.values().size())});
      values_.insert(values_.end(), w.values().begin(), w.values().end());
      for (const VjRect& r : w.rects()) {
        const ptrdiff_t top = static_cast<ptrdiff_t>(r.y) * row_;
        const ptrdiff_t bottom = (static_cast<ptrdiff_t>(r.y) + r.height) * row_;
        const ptrdiff_t left = r.x;
        const ptrdiff_t right = static_cast<ptrdiff_t>(r.x) + r.width;
        // The four corners are stored in order: top-left, top-right, bottom-left, bottom-right.
        // The area is precomputed with the same product WeakClassifier::Evaluate divides by.
        rects_.push_back(Rect{top + left, top + right, bottom + left, bottom + right,
                              static_cast<float>(r.weight),
                              static_cast<float>(r.width) * 255.0f * static_cast<float>(r.height)});
      }
    }
  }
  return true;
}

}  // namespace vjdetect_detail
