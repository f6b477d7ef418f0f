/*
 * Implements RandomDetector, whose window scores come from a fixed-seed Mersenne Twister rather
 * than from pixel values. Init reads the window size and steps, SetScale derives their scaled
 * forms, and Detect walks the pool's picture in scaled steps, recording windows whose draw exceeds
 * the threshold.
 */
#include <algorithm>
#include <random>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/detail/vj_rounding.h"
#include "objdetect/vjdetect/simple_detector.h"

using vjdetect_detail::RoundHalfUpToInt32;
using vjdetect_detail::SaturatingTrunc;

RaxErr RandomDetector::Init(DescriptionTokenizer* tokenizer, int32_t width, int32_t height,
                            int32_t step_x, int32_t step_y, double threshold) {
  // A description with no tokens is a FILE_ERROR. Otherwise four label-value pairs are read in
  // order: width, height, step x and step y.
  if (!tokenizer || !tokenizer->HasToken()) return FILE_ERROR;
  tokenizer->SkipLabel();
  width_ = tokenizer->ReadInt();
  tokenizer->SkipLabel();
  height_ = tokenizer->ReadInt();
  tokenizer->SkipLabel();
  step_x_ = std::max(1, tokenizer->ReadInt());
  tokenizer->SkipLabel();
  step_y_ = std::max(1, tokenizer->ReadInt());
  threshold_ = threshold;
  // Positive arguments override the description; 0 or less keeps the description's values.
  if (step_x > 0) step_x_ = step_x;
  if (step_y > 0) step_y_ = step_y;
  if (width > 0) width_ = width;
  if (height > 0) height_ = height;
  scaled_width_ = width_;
  scaled_height_ = height_;
  scaled_step_x_ = step_x_;
  scaled_step_y_ = step_y_;
  return NO_ERRORS;
}

RaxErr RandomDetector::SetScale(double sx, double sy) {
  if (!(sx > 0.0) || !(sy > 0.0)) return BAD_ARGS;
  int32_t nsx, nsy, nw, nh;
  if (!RoundHalfUpToInt32(step_x_ * sx, &nsx) || !RoundHalfUpToInt32(step_y_ * sy, &nsy) ||
      !RoundHalfUpToInt32(width_ * sx, &nw) || !RoundHalfUpToInt32(height_ * sy, &nh))
    return BAD_ARGS;
  // Each result is at least 1, so the scan always advances. For example, step 4 at scale 0.5 gives
  // 2, and width 21 gives 11.
  scaled_step_x_ = std::max(1, nsx);
  scaled_step_y_ = std::max(1, nsy);
  scaled_width_ = std::max(1, nw);
  scaled_height_ = std::max(1, nh);
  return NO_ERRORS;
}

RaxErr RandomDetector::RegisterImages(RaxImgPool*) { return NO_ERRORS; }

RaxErr RandomDetector::Detect(std::vector<ObjectDetection>& records, RaxImgPool* pool) {
  if (!pool || !pool->GetSourceImage().pScan0) return INTERNAL_ERROR;
  const RaxImg& picture = pool->GetSourceImage();
  // Maps scaled positions back to unscaled ones: width_ 20 scaled to 10 gives rx 2, so x = 6 is
  // recorded as 12.
  const double rx = static_cast<double>(width_) / scaled_width_;
  const double ry = static_cast<double>(height_) / scaled_height_;
  // A generator of its own, seeded alike on every scan: the results do not
  // depend on the clock or on anyone else drawing numbers.
  std::mt19937 engine(kSeed);
  const int64_t end_x = int64_t{picture.width} - scaled_width_;
  const int64_t end_y = int64_t{picture.height} - scaled_height_;
  // No window fits when the picture is no larger than the window.
  if (end_x <= 0 || end_y <= 0) return NO_ERRORS;
  for (int64_t x = 0; x < end_x; x += scaled_step_x_) {
    for (int64_t y = 0; y < end_y; y += scaled_step_y_) {
      // The top 15 of the engine's 32 bits give 0 to 32767, which maps v onto [-1, 1].
      const int r = static_cast<int>(engine() >> 17);
      const double v = (2.0 * r - 32767.0) / 32767.0;
      if (v > threshold_) {
        records.push_back(ObjectDetection{SaturatingTrunc(x * rx), SaturatingTrunc(y * ry), width_,
                                          height_, v - threshold_, 0});
      }
    }
  }
  return NO_ERRORS;
}
