// A cascade flattened for one integral image: every rectangle's four corner
// offsets resolved against the integral's row stride, so that a window costs
// four loads per rectangle. It computes exactly what Cascade::Evaluate
// computes, operation for operation.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "image/core/rax_image.h"
#include "objdetect/vjdetect/cascade.h"

namespace vjdetect_detail {

class CompiledCascade {
 public:
  // False when the integral's stride is not a whole number of floats (the
  // caller then evaluates through Cascade::Evaluate).
  bool Compile(const Cascade& cascade, const RaxImg* integral);

  // The score of the window whose top-left corner is (x, y).
  float Evaluate(int x, int y) const;

 private:
  struct Rect {
    ptrdiff_t top_left, top_right, bottom_left, bottom_right;  // in floats from the window
    float weight;
    float area;  // width x 255 x height
  };
  struct Weak {
    uint32_t first_rect, rect_count;
    uint32_t first_value, value_count;
  };
  struct Stage {
    uint32_t first_weak, weak_count;
  };

  float EvaluateWeak(const Weak& w, const float* window) const;

  const uint8_t* origin_ = nullptr;
  ptrdiff_t row_ = 0;  // floats per row
  std::vector<Rect> rects_;
  std::vector<float> values_;
  std::vector<Weak> weak_;
  std::vector<Stage> stages_;
};

inline float CompiledCascade::EvaluateWeak(const Weak& w, const float* window) const {
  if (w.value_count == 0) return 0.0f;
  float acc = 0.0f;
  const Rect* r = rects_.data() + w.first_rect;
  for (uint32_t i = 0; i < w.rect_count; ++i, ++r) {
    float s = window[r->bottom_right] - window[r->top_right] - window[r->bottom_left] +
              window[r->top_left];
    if (s < 0.0f) s = 0.0f;
    acc = acc + (s * r->weight) / r->area;
  }
  const float* values = values_.data() + w.first_value;
  const double last = static_cast<double>(w.value_count - 1);
  // floor(t) clamped to [0, last] equals trunc(t clamped to [0, last]): t
  // below 0 ends at 0 either way, t above last at last, and truncation is
  // floor for t >= 0. Clamping first lets a NaN go to 0 and needs neither a
  // floor nor a branch: the index is data-dependent, and a mispredicted
  // branch per weak classifier would cost more than the rest of it.
  const double t = last * (static_cast<double>(acc) + 1.0) / 2.0;
#if defined(__SSE2__)
  // maxsd answers its second operand when either is NaN.
  const __m128d low = _mm_max_sd(_mm_set_sd(t), _mm_setzero_pd());
  return values[_mm_cvttsd_si32(_mm_min_sd(low, _mm_set_sd(last)))];
#else
  const double low = t > 0.0 ? t : 0.0;
  return values[static_cast<uint32_t>(low < last ? low : last)];
#endif
}

inline float CompiledCascade::Evaluate(int x, int y) const {
  const float* window = reinterpret_cast<const float*>(origin_) + static_cast<ptrdiff_t>(y) * row_ + x;
  float sum = 0.0f;
  for (const Stage& stage : stages_) {
    sum = 0.0f;
    const Weak* w = weak_.data() + stage.first_weak;
    for (uint32_t i = 0; i < stage.weak_count; ++i) sum += EvaluateWeak(w[i], window);
    if (sum < 0.0f) return sum;
  }
  return sum;
}

}  // namespace vjdetect_detail
