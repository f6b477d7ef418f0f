/*
 * Implements the cascade window detector. Init loads a cascade and rescales it to the requested
 * window, and SetScale rescales it again for a scaled picture. RegisterImages asks the pool for
 * the integral image, and Detect slides the current cascade over that integral. The unscaled
 * window and steps stay fixed after Init, while the scaled_ fields follow the cascade's current
 * size. Init must run before SetScale and Detect.
 */
#include <algorithm>
#include <limits>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/detail/compiled_cascade.h"
#include "objdetect/vjdetect/detail/vj_rounding.h"
#include "objdetect/vjdetect/simple_detector.h"

using vjdetect_detail::RoundHalfUpToInt32;
using vjdetect_detail::SaturatingTrunc;

RaxErr VJDetector::Init(DescriptionTokenizer* tokenizer, int32_t width, int32_t height,
                        int32_t step_x, int32_t step_y, double threshold) {
  if (!cascade_.Load(tokenizer)) return INTERNAL_ERROR;
  const int64_t base_width = cascade_.GetWidth();
  const int64_t base_height = cascade_.GetHeight();
  // A cascade without extent would divide by zero below, and one with a
  // negative offset would read outside the picture.
  if (base_width <= 0 || base_height <= 0 || base_width > std::numeric_limits<int32_t>::max() ||
      base_height > std::numeric_limits<int32_t>::max() || cascade_.HasNegativeOffset())
    return INTERNAL_ERROR;
  base_width_ = static_cast<int32_t>(base_width);
  base_height_ = static_cast<int32_t>(base_height);
  threshold_ = threshold;
  // The window is never smaller than the cascade. A 24-wide cascade keeps 24 for an argument of
  // 20; for 48 it is doubled by the Rescale below.
  width_ = std::max(base_width_, width);
  height_ = std::max(base_height_, height);
  step_x_ = step_x > 1 ? step_x : 1;
  step_y_ = step_y > 1 ? step_y : 1;
  if (!cascade_.Rescale(static_cast<double>(width_) / base_width_,
                        static_cast<double>(height_) / base_height_))
    return INTERNAL_ERROR;
  scaled_width_ = width_;
  scaled_height_ = height_;
  scaled_step_x_ = step_x_;
  scaled_step_y_ = step_y_;
  return NO_ERRORS;
}

RaxErr VJDetector::SetScale(double sx, double sy) {
  if (!(sx > 0.0) || !(sy > 0.0)) return BAD_ARGS;
  int32_t nw, nh, nsx, nsy;
  if (!RoundHalfUpToInt32(width_ * sx, &nw) || !RoundHalfUpToInt32(height_ * sy, &nh) ||
      !RoundHalfUpToInt32(step_x_ * sx, &nsx) || !RoundHalfUpToInt32(step_y_ * sy, &nsy))
    return BAD_ARGS;
  // A scaled window may not be smaller than the cascade as loaded.
  if (nw < base_width_ || nh < base_height_) return BAD_ARGS;
  // The cascade is rescaled from its current size, not its loaded one: going from a scaled width
  // of 48 to 72 multiplies it by 1.5.
  if (!cascade_.Rescale(static_cast<double>(nw) / scaled_width_,
                        static_cast<double>(nh) / scaled_height_))
    return INTERNAL_ERROR;
  scaled_width_ = nw;
  scaled_height_ = nh;
  // A rounded step such as 1 * 0.4 gives 0, which would stall Detect's loops, so steps stay at
  // least 1.
  scaled_step_x_ = std::max(1, nsx);
  scaled_step_y_ = std::max(1, nsy);
  return NO_ERRORS;
}

RaxErr VJDetector::RegisterImages(RaxImgPool* pool) {
  if (!pool) return BAD_ARGS;
  return pool->RegisterImage(ComputeVjIntegral, "vjintegral");
}

RaxErr VJDetector::Detect(std::vector<ObjectDetection>& records, RaxImgPool* pool) {
  if (!pool) return BAD_ARGS;
  const RaxImg* integral = pool->GetImage("vjintegral");
  if (!integral || !integral->pScan0 || GetRaxImageType(integral) != TYP_REAL32 ||
      integral->channels != 1)
    return INTERNAL_ERROR;
  // rx and ry map positions in the scaled picture back to the unscaled one. With width_ 48 and
  // scaled_width_ 72, x = 30 is reported at 20.
  const double rx = static_cast<double>(width_) / scaled_width_;
  const double ry = static_cast<double>(height_) / scaled_height_;
  const int64_t cw = cascade_.GetWidth();
  const int64_t ch = cascade_.GetHeight();
  if (cw <= 0 || ch <= 0 || integral->width <= 0 || integral->height <= 0) return BAD_ARGS;
  // With an integral 100 wide and cw 24, x runs from 0 while x < 75; a picture no wider than cw +
  // 1 yields no positions and still succeeds.
  const int64_t end_x = integral->width - cw - 1;
  if (end_x <= 0) return NO_ERRORS;
  const int64_t end_y = integral->height - ch - 1;
  if (end_y <= 0) return NO_ERRORS;
  vjdetect_detail::CompiledCascade compiled;
  const bool fast = compiled.Compile(cascade_, integral);
  for (int64_t x = 0; x < end_x; x += scaled_step_x_) {
    for (int64_t y = 0; y < end_y; y += scaled_step_y_) {
      const int xi = static_cast<int>(x), yi = static_cast<int>(y);
      const float s = fast ? compiled.Evaluate(xi, yi) : cascade_.Evaluate(integral, xi, yi);
      const double score = static_cast<double>(s);
      if (score > threshold_) {
        records.push_back(ObjectDetection{SaturatingTrunc(x * rx), SaturatingTrunc(y * ry), width_,
                                          height_, score - threshold_, 0});
      }
    }
  }
  return NO_ERRORS;
}
