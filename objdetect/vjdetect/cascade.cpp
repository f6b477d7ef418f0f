/*
 * Loads a boosted cascade from a tokenized description: a header, then stages, each holding weak
 * classifiers with a value table and weighted rectangles. Loading only aborts on an impossible
 * count; a truncated text leaves later parts empty or zero. A window is evaluated on a
 * single-precision integral image. Each weak classifier turns its normalised weighted rectangle
 * sums into a table index, each stage sums its weak classifiers, and the cascade stops at the
 * first negative stage. Rescaling first checks every rectangle and only then changes any, so a
 * failed rescale leaves the whole cascade untouched.
 */
#include "objdetect/vjdetect/cascade.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "objdetect/vjdetect/description_tokenizer.h"
#include "objdetect/vjdetect/detail/vj_rounding.h"

using vjdetect_detail::RoundHalfUpToInt32;

namespace {

// A count that is negative or larger than the whole description cannot be
// honest: every counted item needs at least one byte of text.
bool ReadCount(DescriptionTokenizer* tokenizer, int32_t* count) {
  *count = tokenizer->ReadInt();
  // Since each item takes at least one byte of text, a count above the text's length cannot be
  // right. For example, a count of 1000 in a 100-byte description is rejected before anything is
  // allocated.
  return *count >= 0 && static_cast<uint64_t>(*count) <= tokenizer->Length();
}

// Reads through memcpy so the float need not be aligned. The column is turned into a byte offset,
// and row and column are kept in 64 bits.
inline float IntegralAt(const RaxImg* img, int64_t row, int64_t col) {
  float v;
  std::memcpy(&v, img->pScan0 + row * img->stride + col * static_cast<int64_t>(sizeof(float)),
              sizeof v);
  return v;
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---------------------------------------------------------------------------
// WeakClassifier

VjLoadResult WeakClassifier::Load(DescriptionTokenizer* tokenizer) {
  if (!tokenizer || !tokenizer->HasToken()) return VjLoadResult::kNoToken;
  // The two labels are passed over without being checked.
  tokenizer->SkipLabel();
  tokenizer->SkipLabel();
  int32_t n = 0, m = 0;
  if (!ReadCount(tokenizer, &n)) return VjLoadResult::kBadCount;
  tokenizer->SkipLabel();
  if (!ReadCount(tokenizer, &m)) return VjLoadResult::kBadCount;
  // Both counts have been checked against the text length, so these allocations are bounded by the
  // description's size.
  values_.assign(static_cast<size_t>(n), 0.0f);
  for (float& v : values_) v = tokenizer->ReadReal();
  rects_.assign(static_cast<size_t>(m), VjRect{0, 0, 0, 0, 0});
  for (VjRect& r : rects_) {
    r.x = tokenizer->ReadInt();
    r.y = tokenizer->ReadInt();
    r.width = tokenizer->ReadInt();
    r.height = tokenizer->ReadInt();
    r.weight = tokenizer->ReadInt();
  }
  return VjLoadResult::kOk;
}

float WeakClassifier::Evaluate(const RaxImg* integral, int x, int y) const {
  if (values_.empty()) return 0.0f;
  float acc = 0.0f;
  for (const VjRect& r : rects_) {
    const int64_t top = static_cast<int64_t>(y) + r.y;
    const int64_t bottom = top + r.height;
    const int64_t left = static_cast<int64_t>(x) + r.x;
    const int64_t right = left + r.width;
    // This is the four-corner difference of the integral image, so it gives the sum over the
    // rectangle's rows and columns.
    float s = IntegralAt(integral, bottom, right) - IntegralAt(integral, top, right) -
              IntegralAt(integral, bottom, left) + IntegralAt(integral, top, left);
    // Single-precision rounding in the integral can make a zero-content rectangle come out
    // slightly negative.
    if (s < 0.0f) s = 0.0f;
    const float area = static_cast<float>(r.width) * 255.0f * static_cast<float>(r.height);
    acc = acc + (s * static_cast<float>(r.weight)) / area;
  }
  const double last = static_cast<double>(values_.size() - 1);
  // Example: with N = 5, last = 4. acc = 0 gives floor(4 * 1 / 2) = 2, so values[2]; acc = -1
  // gives 0; acc = 1 gives 4.
  const double k = std::floor(last * (static_cast<double>(acc) + 1.0) / 2.0);
  // An acc outside [-1, 1] (weights that do not keep it there, or a picture
  // holding infinities) would index outside the table.
  if (!(k > 0.0)) return values_.front();
  if (k >= last) return values_.back();
  return values_[static_cast<size_t>(k)];
}

// Applies exactly the rounding and 1-pixel minimum that Rescale uses, so a rectangle that passes
// here cannot overflow there.
bool WeakClassifier::CheckRescale(double a, double b) const {
  for (const VjRect& r : rects_) {
    int32_t x, y, w, h;
    if (!RoundHalfUpToInt32(r.x * a, &x) || !RoundHalfUpToInt32(r.y * b, &y) ||
        !RoundHalfUpToInt32(r.width * a, &w) || !RoundHalfUpToInt32(r.height * b, &h))
      return false;
    if (!FitsInt32(static_cast<int64_t>(x) + std::max(w, 1)) ||
        !FitsInt32(static_cast<int64_t>(y) + std::max(h, 1)))
      return false;
  }
  return true;
}

bool WeakClassifier::Rescale(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0) || !CheckRescale(a, b)) return false;
  for (VjRect& r : rects_) {
    RoundHalfUpToInt32(r.x * a, &r.x);
    RoundHalfUpToInt32(r.y * b, &r.y);
    RoundHalfUpToInt32(r.width * a, &r.width);
    RoundHalfUpToInt32(r.height * b, &r.height);
    // After rescaling, each rectangle is at least 1 by 1, whatever size it had when loaded.
    r.width = std::max(r.width, 1);
    r.height = std::max(r.height, 1);
  }
  return true;
}

// ---------------------------------------------------------------------------
// StrongClassifier

VjLoadResult StrongClassifier::Load(DescriptionTokenizer* tokenizer) {
  if (!tokenizer || !tokenizer->HasToken()) return VjLoadResult::kNoToken;
  tokenizer->SkipLabel();
  tokenizer->SkipLabel();
  int32_t k = 0;
  if (!ReadCount(tokenizer, &k)) return VjLoadResult::kBadCount;
  weak_.assign(static_cast<size_t>(k), WeakClassifier());
  for (WeakClassifier& w : weak_) {
    // A weak classifier that finds the text exhausted stays empty.
    if (w.Load(tokenizer) == VjLoadResult::kBadCount) return VjLoadResult::kBadCount;
  }
  return VjLoadResult::kOk;
}

float StrongClassifier::Evaluate(const RaxImg* integral, int x, int y) const {
  float sum = 0.0f;
  for (const WeakClassifier& w : weak_) sum += w.Evaluate(integral, x, y);
  return sum;
}

// ---------------------------------------------------------------------------
// Cascade

bool Cascade::Load(DescriptionTokenizer* tokenizer) {
  if (!tokenizer || !tokenizer->HasToken()) return false;
  tokenizer->SkipLabel();
  tokenizer->SkipLabel();
  // The window size is not checked when read; GetWidth and GetHeight clamp a negative size to 0.
  width_ = tokenizer->ReadInt();
  tokenizer->SkipLabel();
  height_ = tokenizer->ReadInt();
  tokenizer->SkipLabel();
  int32_t s = 0;
  if (!ReadCount(tokenizer, &s)) return false;
  stages_.assign(static_cast<size_t>(s), StrongClassifier());
  for (StrongClassifier& stage : stages_) {
    if (stage.Load(tokenizer) == VjLoadResult::kBadCount) return false;
  }
  return true;
}

int64_t Cascade::GetWidth() const {
  int64_t w = std::max<int64_t>(0, width_);
  for (const StrongClassifier& stage : stages_)
    for (const WeakClassifier& weak : stage.weak_)
      for (const VjRect& r : weak.rects_) w = std::max<int64_t>(w, int64_t{r.x} + r.width);
  return w;
}

int64_t Cascade::GetHeight() const {
  int64_t h = std::max<int64_t>(0, height_);
  for (const StrongClassifier& stage : stages_)
    for (const WeakClassifier& weak : stage.weak_)
      for (const VjRect& r : weak.rects_) h = std::max<int64_t>(h, int64_t{r.y} + r.height);
  return h;
}

bool Cascade::HasNegativeOffset() const {
  for (const StrongClassifier& stage : stages_)
    for (const WeakClassifier& weak : stage.weak_)
      for (const VjRect& r : weak.rects_)
        if (r.x < 0 || r.y < 0) return true;
  return false;
}

float Cascade::Evaluate(const RaxImg* integral, int x, int y) const {
  float sum = 0.0f;
  for (const StrongClassifier& stage : stages_) {
    // Each stage's sum replaces the previous one rather than adding to it, so a window that passes
    // every stage reports the last stage's sum.
    sum = stage.Evaluate(integral, x, y);
    if (sum < 0.0f) return sum;
  }
  return sum;
}

bool Cascade::Rescale(double a, double b) {
  if (!(a > 0.0) || !(b > 0.0)) return false;
  int32_t w, h;
  if (!RoundHalfUpToInt32(width_ * a, &w) || !RoundHalfUpToInt32(height_ * b, &h)) return false;
  // Every rectangle is checked before any is changed, so the weak Rescale calls below cannot fail
  // partway through.
  for (const StrongClassifier& stage : stages_)
    for (const WeakClassifier& weak : stage.weak_)
      if (!weak.CheckRescale(a, b)) return false;
  for (StrongClassifier& stage : stages_)
    for (WeakClassifier& weak : stage.weak_) weak.Rescale(a, b);
  width_ = w;
  height_ = h;
  return true;
}
