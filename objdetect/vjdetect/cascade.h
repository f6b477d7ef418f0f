// A boosted cascade of rectangle features read from a detector description,
// and the integral image it is evaluated on.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/rax_err.h"
#include "image/core/rax_image.h"

class DescriptionTokenizer;

// One rectangle of a weak classifier: offsets from the window's top-left
// corner, size and weight, in pixels of the window size.
struct VjRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  int32_t weight;
};

// How a nested read ended. A read that finds the text exhausted is not a
// failure of the description (missing numbers read as 0); a count that is
// negative or larger than the whole description is, since it would only
// serve to make an allocation the text cannot fill.
enum class VjLoadResult { kOk, kNoToken, kBadCount };

// A table of values indexed by the weighted mean intensity of its rectangles.
class WeakClassifier {
 public:
  // Reads: label, label, value count N, label, rectangle count M, N reals,
  // 5 x M integers (x, y, width, height, weight).
  VjLoadResult Load(DescriptionTokenizer* tokenizer);

  // acc = sum over the rectangles of S * weight / (width * 255 * height) in
  // single precision, S the rectangle's sum over the integral image (negative
  // S counted as 0); the result is value[floor((N - 1)(acc + 1) / 2)], the
  // index clamped to the table (acc outside [-1, 1] or not a number cannot
  // reach outside it). 0 for an empty table. The caller guarantees that every
  // rectangle, placed at (x, y), lies inside `integral` (one REAL32 channel).
  float Evaluate(const RaxImg* integral, int x, int y) const;

  // Every rectangle becomes x = trunc(x a + 0.5), y = trunc(y b + 0.5),
  // width = max(1, trunc(width a + 0.5)), height = max(1, trunc(height b +
  // 0.5)). Nothing changes and false is returned when a result, or a far
  // edge x + width or y + height, does not fit 32 bits.
  bool Rescale(double a, double b);

  const std::vector<VjRect>& rects() const { return rects_; }
  const std::vector<float>& values() const { return values_; }

 private:
  friend class Cascade;
  bool CheckRescale(double a, double b) const;

  std::vector<VjRect> rects_;
  std::vector<float> values_;
};

// One stage: the sum of its weak classifiers.
class StrongClassifier {
 public:
  // Reads: label, label, weak classifier count K, then K weak classifiers.
  VjLoadResult Load(DescriptionTokenizer* tokenizer);
  float Evaluate(const RaxImg* integral, int x, int y) const;

  const std::vector<WeakClassifier>& weak() const { return weak_; }

 private:
  friend class Cascade;
  std::vector<WeakClassifier> weak_;
};

class Cascade {
 public:
  // Reads the header (label, label, width W, label, height H, label, stage
  // count S) and S stages. False without a current token or for a count that
  // is negative or larger than the description; stages that find the text
  // exhausted stay empty and the load still succeeds.
  bool Load(DescriptionTokenizer* tokenizer);

  // The greatest of 0, the window width and x + width over every rectangle
  // (resp. the window height and y + height).
  int64_t GetWidth() const;
  int64_t GetHeight() const;
  // True when some rectangle has a negative offset: placed at a window's
  // corner it would read outside the picture.
  bool HasNegativeOffset() const;

  // The last stage's sum, or the first negative stage sum (the window is
  // rejected there); 0 without stages. A sum of exactly 0 passes.
  float Evaluate(const RaxImg* integral, int x, int y) const;

  // Rescales every rectangle (WeakClassifier::Rescale) and the window size
  // by the same rounding. False, with nothing changed, when a or b is not
  // greater than 0 or a value would not fit 32 bits. Rounding repeats with
  // every call: the rectangles are rescaled from their current values.
  bool Rescale(double a, double b);

  const std::vector<StrongClassifier>& stages() const { return stages_; }
  int32_t window_width() const { return width_; }
  int32_t window_height() const { return height_; }

 private:
  std::vector<StrongClassifier> stages_;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

// The producer of the pool image "vjintegral": an inclusive integral of the
// per-pixel channel mean, one REAL32 channel of the source's size, summed in
// single precision (D(i, j) = D(i - 1, j) + sum of m(i, 0..j)), so a
// rectangle sum I[b][r] - I[t][r] - I[b][l] + I[t][l] covers rows t + 1..b
// and columns l + 1..r. The mean is the channels summed in order in single
// precision, divided by the channel count. `derived` is freed and
// reallocated (zero-filled) when its layout differs from the wanted one.
// Sources: TYP_UINT8 and TYP_REAL32, any channel count and stride; other
// types give NOT_IMPLEMENTED. BAD_ARGS for null images, a source without
// pixels, an invalid source or one without size or channels.
RaxErr ComputeVjIntegral(RaxImg* derived, const RaxImg* source);
