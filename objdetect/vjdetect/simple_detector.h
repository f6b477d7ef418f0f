// Window detectors: the detection record, the abstract window detector and
// its two kinds, the cascade detector and the random detector. They report
// failures by RaxErr results and never throw (except std::bad_alloc, which
// the C-style entry points turn into NO_MEMORY).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/rax_err.h"
#include "objdetect/vjdetect/cascade.h"
#include "objdetect/vjdetect/rax_img_pool.h"

class DescriptionTokenizer;

// One accepted window, in the coordinates of the unscaled input picture.
struct ObjectDetection {
  int32_t x;
  int32_t y;
  int32_t width;    // the detector's unscaled window width
  int32_t height;   // and height
  double score;     // amount by which the window's score exceeds the threshold (> 0)
  int32_t cluster;  // 0 when appended; the cluster index within the class once clustered
};

class ISimpleDetector {
 public:
  virtual ~ISimpleDetector() = default;
  // Reads the description after the kind's name and sets the window, the
  // steps and the threshold.
  virtual RaxErr Init(DescriptionTokenizer* tokenizer, int32_t width, int32_t height,
                      int32_t step_x, int32_t step_y, double threshold) = 0;
  // Scans the pool's picture and appends one record per accepted window.
  virtual RaxErr Detect(std::vector<ObjectDetection>& records, RaxImgPool* pool) = 0;
  // Registers the derived images Detect needs.
  virtual RaxErr RegisterImages(RaxImgPool* pool) = 0;
  // Adapts the scaled window and steps to a picture scaled by sx and sy.
  virtual RaxErr SetScale(double sx, double sy) = 0;
};

// Evaluates a cascade at every window position over the pool's "vjintegral".
class VJDetector : public ISimpleDetector {
 public:
  // INTERNAL_ERROR when the cascade cannot be read (no token, a negative or
  // oversized count), when it has a width or height of 0, a rectangle with a
  // negative offset, or sizes that leave 32 bits once rescaled. The window
  // is max(cascade size, argument); steps of 1 or less become 1; the cascade
  // is rescaled to the window.
  RaxErr Init(DescriptionTokenizer* tokenizer, int32_t width, int32_t height, int32_t step_x,
              int32_t step_y, double threshold) override;
  // Column by column (x outer), positions x < width(I) - cw - 1 and, when
  // height(I) - ch - 1 > 0, y below it; a window whose score exceeds the
  // threshold is recorded at (trunc(x rx), trunc(y ry)) with the unscaled
  // window's size and score - threshold. INTERNAL_ERROR without an integral
  // image; BAD_ARGS for an empty cascade or integral.
  RaxErr Detect(std::vector<ObjectDetection>& records, RaxImgPool* pool) override;
  // Registers ComputeVjIntegral as "vjintegral"; BAD_ARGS for a null pool.
  RaxErr RegisterImages(RaxImgPool* pool) override;
  // BAD_ARGS for a factor not above 0 or a scaled window below the cascade
  // as loaded (or beyond 32 bits); INTERNAL_ERROR when the cascade cannot be
  // rescaled. The scaled window and steps come from the unscaled ones each
  // time; the cascade's rectangles are rescaled from their current values.
  RaxErr SetScale(double sx, double sy) override;

  const Cascade& cascade() const { return cascade_; }
  int32_t scaled_width() const { return scaled_width_; }
  int32_t scaled_height() const { return scaled_height_; }
  int32_t scaled_step_x() const { return scaled_step_x_; }
  int32_t scaled_step_y() const { return scaled_step_y_; }

 private:
  double threshold_ = 0.0;
  Cascade cascade_;
  int32_t base_width_ = 0;
  int32_t base_height_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t scaled_width_ = 0;
  int32_t scaled_height_ = 0;
  int32_t step_x_ = 1;
  int32_t step_y_ = 1;
  int32_t scaled_step_x_ = 1;
  int32_t scaled_step_y_ = 1;
};

// Reports window positions at random: v uniform in [-1, 1] per position, a
// record when v exceeds the threshold. Each Detect seeds its own generator
// the same way, so runs are reproducible and handles share no state.
class RandomDetector : public ISimpleDetector {
 public:
  // FILE_ERROR without a current token. Reads label, width, label, height,
  // label, step x, label, step y (a step below 1 becomes 1); each positive
  // argument then replaces the value read.
  RaxErr Init(DescriptionTokenizer* tokenizer, int32_t width, int32_t height, int32_t step_x,
              int32_t step_y, double threshold) override;
  // INTERNAL_ERROR when the pool has no source picture.
  RaxErr Detect(std::vector<ObjectDetection>& records, RaxImgPool* pool) override;
  RaxErr RegisterImages(RaxImgPool* pool) override;
  // BAD_ARGS for a factor not above 0 or a result beyond 32 bits. Each
  // scaled value is max(1, trunc(v s + 0.5)).
  RaxErr SetScale(double sx, double sy) override;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t step_x() const { return step_x_; }
  int32_t step_y() const { return step_y_; }
  int32_t scaled_width() const { return scaled_width_; }
  int32_t scaled_height() const { return scaled_height_; }
  int32_t scaled_step_x() const { return scaled_step_x_; }
  int32_t scaled_step_y() const { return scaled_step_y_; }

  // The generator's seed and the draw r = engine() >> 17 (0..32767).
  static constexpr uint32_t kSeed = 5489u;

 private:
  double threshold_ = 0.0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t scaled_width_ = 0;
  int32_t scaled_height_ = 0;
  int32_t step_x_ = 1;
  int32_t step_y_ = 1;
  int32_t scaled_step_x_ = 1;
  int32_t scaled_step_y_ = 1;
};
