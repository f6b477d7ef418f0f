// The six Haar feature classifiers: one template over the rectangle count
// and the kind of decision.
//
// Sums wrap in 32 bits; means are exact unsigned quotients by the
// rectangle's area (libdivide's divider; a zero area divides by 1). Products
// and sums of the area and normalised tests are unsigned 32-bit in every
// form, so the single, batch and block forms agree and nothing overflows
// into undefined behaviour. A table value v is held to 0..255 before its
// bin is taken, which keeps every bin index below the bin count even for
// sums outside the range of 8-bit images.
#if !defined(ZV_SCALAR_ONLY) && defined(__SSE2__)
#define OBJED_HAAR_SSE2 1
// Turns on libdivide's SSE2 functions, which DivideLanes needs for its per-lane division.
#define LIBDIVIDE_SSE2 1
#include <emmintrin.h>
#endif
#include <libdivide.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "objdetect/detail/classifiers.h"

namespace objed {

namespace {

// In C++ the library's C interface lives in its namespace.
using libdivide::libdivide_u32_do;
using libdivide::libdivide_u32_gen;
using libdivide::libdivide_u32_t;
#ifdef OBJED_HAAR_SSE2
using libdivide::libdivide_u32_do_vector;
#endif

// Rebuilds libdivide's divider from the two fields HaarDivider keeps, so the stored divider works
// with both the scalar and the vector call.
inline libdivide_u32_t ToLibdivide(const HaarDivider& d) {
  libdivide_u32_t out;
  out.magic = d.magic;
  out.more = d.more;
  return out;
}

inline HaarDivider MakeDivider(uint32_t divisor) {
  // A zero area divides by 1, so the mean is the sum itself: a sum of 37 over an empty rectangle
  // reads 37.
  const libdivide_u32_t d = libdivide_u32_gen(divisor == 0 ? 1u : divisor);
  return HaarDivider{d.magic, d.more};
}

inline uint32_t Divide(uint32_t n, const HaarDivider& d) {
  const libdivide_u32_t ld = ToLibdivide(d);
  // The exact unsigned quotient without a hardware division, e.g. a sum of 300 over an area of 12
  // gives 25.
  return libdivide_u32_do(n, &ld);
}

// The stump threshold of a signed mean difference, 2t - 255 or 3t - 255,
// held in 64 bits and compared with a 32-bit difference.
struct SignedBound {
  // Held in 64 bits because N * threshold - 255 can leave the int32 range: threshold 2^31 - 1 with
  // N = 3 gives about 6.4e9, which no 32-bit difference passes.
  int64_t value;
  bool Passes(int32_t d) const { return static_cast<int64_t>(d) > value; }
};

// A single-precision ratio truncated to 0..255 (NaN gives 0).
inline uint32_t RatioToLevel(float f) {
  // f > 0 is false for NaN and for negatives, so both give 0.
  const float g = f > 0.0f ? f : 0.0f;
  const float h = g < 255.0f ? g : 255.0f;
  // The conversion truncates, so 254.9 gives 254.
  return static_cast<uint32_t>(h);
}

// Wrapped differences can be near 2^32; the cap keeps them at the top level rather than past the
// bins.
inline uint32_t ClampLevel(uint32_t v) { return v < 255u ? v : 255u; }

// Multiplies a double by a factor and truncates toward zero; false when
// the result does not fit an int32.
bool ScaleCoordinate(double factor, int32_t v, int32_t* out) {
  // Truncation toward zero: factor 1.5 on -3 gives -4.5, which becomes -4.
  const double p = std::trunc(factor * static_cast<double>(v));
  // The negated test also rejects NaN and infinities, which would fail both comparisons.
  if (!(p >= -2147483648.0 && p <= 2147483647.0)) return false;
  *out = static_cast<int32_t>(p);
  return true;
}

// The smallest odd window, not below w, whose half (truncated) reaches h;
// h >= 0 and w odd. False when it does not fit an int32.
bool GrowWindow(int64_t h, int32_t* w) {
  // h = 0 needs no growth; otherwise 2h + 1, e.g. h = 5 needs 11, whose truncated half is 5.
  const int64_t need = h == 0 ? -1 : 2 * h + 1;
  if (need > INT32_MAX) return false;
  // Only grows, so a window already large enough keeps its size.
  if (*w < need) *w = static_cast<int32_t>(need);
  return true;
}

#ifdef OBJED_HAAR_SSE2
// Four consecutive 32-bit integral values from column u of row v, the same corner for windows x ..
// x + 3.
inline __m128i LoadLanes(const RaxImg* img, int64_t u, int64_t v) {
  return _mm_loadu_si128(
      reinterpret_cast<const __m128i*>(img->pScan0 + v * img->stride + u * int64_t(4)));
}

inline __m128i MulLo32(__m128i a, __m128i b) {
  // SSE2 has no 32-bit low multiply: lanes 0 and 2 are multiplied here, lanes 1 and 3 after
  // shifting them down.
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  // Each shuffle moves the low halves of the two 64-bit products into lanes 0 and 1, and the
  // unpack interleaves them back into lane order 0, 1, 2, 3; the low 32 bits match the scalar
  // uint32 product.
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Unsigned a > b per lane.
inline __m128i GreaterU32(__m128i a, __m128i b) {
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  // Flipping the top bit maps unsigned order onto signed order: 0xFFFFFFFF becomes 0x7FFFFFFF and
  // 0 becomes INT32_MIN.
  return _mm_cmpgt_epi32(_mm_xor_si128(a, bias), _mm_xor_si128(b, bias));
}

// Unsigned lanes to single precision, rounded to nearest: both halves are
// exact, so their sum is rounded once, as a scalar conversion rounds.
inline __m128 U32ToFloat(__m128i v) {
  // The signed conversion is exact on each 16-bit half because both are non-negative and below
  // 65536.
  const __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(v, 16));
  const __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(v, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}

inline __m128i RatioToLevelLanes(__m128 f) {
  // max returns its second operand for NaN, so NaN becomes 0.
  const __m128 g = _mm_max_ps(f, _mm_setzero_ps());
  // Truncates toward zero, like the static_cast in RatioToLevel.
  return _mm_cvttps_epi32(_mm_min_ps(g, _mm_set1_ps(255.0f)));
}

inline __m128i ClampLevelLanes(__m128i v) {
  const __m128i k255 = _mm_set1_epi32(255);
  // Compared unsigned, so a wrapped value with its top bit set clamps to 255 instead of passing as
  // negative.
  const __m128i over = GreaterU32(v, k255);
  return _mm_or_si128(_mm_andnot_si128(over, v), _mm_and_si128(over, k255));
}

inline __m128i DivideLanes(__m128i n, const HaarDivider& d) {
  const libdivide_u32_t ld = ToLibdivide(d);
  // Per lane the same quotient as Divide.
  return libdivide_u32_do_vector(n, &ld);
}
#endif

// One-rectangle classifiers use the key "rect"; the others use rect0, rect1 and rect2.
const char* const kRectKeys1[] = {"rect"};
const char* const kRectKeys[] = {"rect0", "rect1", "rect2"};

}  // namespace

template <int N, HaarKind K>
HaarClassifier<N, K>::HaarClassifier(int width, int height) : width_(width), height_(height) {
  // Areas of 0 and dividers of 1 until UpdateDividers runs in Scale or Prepare.
  for (int k = 0; k < N; ++k) {
    areas_[k] = 0;
    dividers_[k] = MakeDivider(1);
  }
}

template <int N, HaarKind K>
Classifier* HaarClassifier<N, K>::FromJson(const Json::Value& node) {
  // The height is unsigned in all classes but the two- and three-rectangle
  // stumps; a negative one is the JSON library's conversion error.
  const bool unsignedHeight = !(kStump && N > 1);
  const int32_t height = unsignedHeight ? static_cast<int32_t>(node["height"].asUInt())
                                        : node["height"].asInt();
  auto made = std::make_unique<HaarClassifier>(node["width"].asInt(), height);
  made->preproc_ = node["preproc"].asString();
  for (int k = 0; k < N; ++k)
    made->rects_[k] = ReadRectFromJson(node[N == 1 ? kRectKeys1[0] : kRectKeys[k]]);
  // Stumps score value0 when the test passes and value1 otherwise.
  if (kStump) {
    made->threshold_ = node["threshold"].asInt();
    const Json::Value& values = node["values"];
    made->value0_ = NarrowToFloat(values[0].asDouble());
    made->value1_ = NarrowToFloat(values[1].asDouble());
  } else {
    const Json::Value& bins = node["bins"];
    // A missing or non-array "bins" leaves bins_ empty and the classifier is rejected below, so
    // Score never indexes an empty bin list.
    if (bins.isArray())
      for (Json::ArrayIndex i = 0; i < bins.size(); ++i)
        made->bins_.push_back(NarrowToFloat(bins[i].asDouble()));
    if (made->bins_.empty()) return nullptr;
  }
  // Only two- and three-rectangle classifiers have a normalised form.
  if (N > 1) made->normalize_ = node["normalize"].asBool();
  return made.release();
}

template <int N, HaarKind K>
Classifier* HaarClassifier<N, K>::FromProtobuf(const pb::objed::Classifier& message) {
  // Extra rectangles or preproc entries are ignored; fewer are rejected.
  if (message.rects_size() < N || message.preproc_size() < 1) return nullptr;
  // Stumps need their two values; piecewise needs at least one bin, so bins_ is never empty.
  if (message.values_size() < (kStump ? 2 : 1)) return nullptr;
  auto made = std::make_unique<HaarClassifier>(message.width(), message.height());
  made->preproc_ = message.preproc(0);
  for (int k = 0; k < N; ++k) made->rects_[k] = RectFromProtobuf(message.rects(k));
  if (kStump) {
    made->threshold_ = message.threshold();
    made->value0_ = NarrowToFloat(message.values(0));
    made->value1_ = NarrowToFloat(message.values(1));
  } else {
    // In the piecewise form every value is a bin.
    for (double v : message.values()) made->bins_.push_back(NarrowToFloat(v));
  }
  if (N > 1) made->normalize_ = message.normalize();
  return made.release();
}

template <int N, HaarKind K>
std::string HaarClassifier<N, K>::GetType() const {
  static const char* const kStumps[] = {"haar1StumpClassifier", "haar2StumpClassifier",
                                        "haar3StumpClassifier"};
  static const char* const kPiecewise[] = {"haar1PwClassifier", "haar2PwClassifier",
                                           "haar3PwClassifier"};
  // Indexed by N - 1, so N is 1 .. 3.
  return kStump ? kStumps[N - 1] : kPiecewise[N - 1];
}

template <int N, HaarKind K>
void HaarClassifier<N, K>::UpdateDividers() {
  for (int k = 0; k < N; ++k) {
    // Unsigned product, wrapping modulo 2^32 like the sums it divides.
    areas_[k] = static_cast<uint32_t>(rects_[k].width) * static_cast<uint32_t>(rects_[k].height);
    dividers_[k] = MakeDivider(areas_[k]);
  }
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::CanScale(double factor) const {
  // Only enlarging factors are accepted.
  return factor >= 1.0;
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::Scale(double factor) {
  if (!CanScale(factor)) return false;
  // Scaled into a copy, so any failure below leaves the classifier as it was.
  vl::rect2<int> rects[N];
  for (int k = 0; k < N; ++k) {
    if (!ScaleCoordinate(factor, rects_[k].x, &rects[k].x) ||
        !ScaleCoordinate(factor, rects_[k].y, &rects[k].y) ||
        !ScaleCoordinate(factor, rects_[k].width, &rects[k].width) ||
        !ScaleCoordinate(factor, rects_[k].height, &rects[k].height))
      return false;
  }
  int32_t w, h;
  if (!ScaleCoordinate(factor, width_, &w) || !ScaleCoordinate(factor, height_, &h)) return false;
  // Odd windows (negative ones too), so that the centre is a pixel.
  if (w % 2 == 0) {
    if (w == INT32_MAX) return false;
    // E.g. a scaled width of 10 becomes 11, and -4 becomes -3.
    ++w;
  }
  if (h % 2 == 0) {
    if (h == INT32_MAX) return false;
    ++h;
  }
  // Growing by 2 until x >= -(W div 2), x <= W div 2 and x + width <= W div
  // 2 ends at the smallest odd W whose half reaches the largest of -x, x
  // and x + width; growing never undoes an earlier rectangle's fit.
  for (int k = 0; k < N; ++k) {
    const vl::rect2<int>& r = rects[k];
    // E.g. x = -3 and width 8 give max(3, -3, 5) = 5, which needs a window of at least 11.
    const int64_t hx = std::max<int64_t>({-int64_t(r.x), r.x, int64_t(r.x) + r.width});
    const int64_t hy = std::max<int64_t>({-int64_t(r.y), r.y, int64_t(r.y) + r.height});
    if (!GrowWindow(hx, &w) || !GrowWindow(hy, &h)) return false;
  }
  // Committed only once every coordinate and window size has fitted.
  for (int k = 0; k < N; ++k) rects_[k] = rects[k];
  width_ = w;
  height_ = h;
  // The areas change with the rectangles, so the dividers follow.
  UpdateDividers();
  return true;
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::Prepare(ImagePool* pool) {
  // Recomputes dividers for rectangles loaded since the last call; the image is the pool's
  // integral image named by preproc_.
  UpdateDividers();
  image_ = pool != nullptr ? pool->GetIntegralImage(preproc_) : nullptr;
  return image_ != nullptr;
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::Readable() const {
  // Every evaluation checks this first and returns false rather than reading an empty image.
  return image_ != nullptr && image_->pScan0 != nullptr && image_->width > 0 &&
         image_->height > 0;
}

template <int N, HaarKind K>
float HaarClassifier<N, K>::Score(int x, int y) const {
  uint32_t s[N];
  for (int k = 0; k < N; ++k) {
    const vl::rect2<int>& r = rects_[k];
    // The sum of rectangle k placed relative to the window position (x, y).
    s[k] = RectSum(image_, int64_t(x) + r.x, int64_t(y) + r.y, r.width, r.height);
  }
  // Unsigned, so the products below wrap as the vector form's do.
  const uint32_t t = static_cast<uint32_t>(threshold_);
  if constexpr (kStump) {
    bool pass;
    if constexpr (N == 1) {
      // Sum > t * area tests mean > t without dividing: area 12 and t = 20 pass when the sum
      // exceeds 240.
      pass = s[0] > t * areas_[0];
    } else {
      if (normalize_) {
        uint32_t positive = s[0];
        // The added 1 keeps the total positive unless the sums wrap: sums of 100 and 100 give 201.
        uint32_t total = 1u + s[0] + s[1];
        if constexpr (N == 3) {
          positive += s[2];
          total += s[2];
        }
        // Compares positive / total with t / 255 in integers: t = 128, positive 100 and total 201
        // give 25500 against 25728, a fail.
        pass = 255u * positive > t * total;
      } else {
        // The unsigned difference of means is read below as a signed 32-bit value.
        uint32_t d = Divide(s[0], dividers_[0]) - Divide(s[1], dividers_[1]);
        if constexpr (N == 3) d += Divide(s[2], dividers_[2]);
        // E.g. N = 2 and t = 130 give a bound of 5, so means 140 and 120 (d = 20) pass.
        const SignedBound bound{int64_t(N) * threshold_ - 255};
        pass = bound.Passes(static_cast<int32_t>(d));
      }
    }
    return pass ? value0_ : value1_;
  } else {
    uint32_t v;
    if constexpr (N == 1) {
      v = Divide(s[0], dividers_[0]);
    } else {
      if (normalize_) {
        uint32_t positive = s[0];
        uint32_t total = 1u + s[0] + s[1];
        if constexpr (N == 3) {
          positive += s[2];
          total += s[2];
        }
        // E.g. positive 100 and total 201 give 25500 / 201 = 126.87, level 126.
        v = RatioToLevel(static_cast<float>(255u * positive) / static_cast<float>(total));
      } else if constexpr (N == 2) {
        // Maps differences -255 .. 255 onto 0 .. 255: means 200 and 50 give (150 + 255) >> 1 =
        // 202.
        v = (Divide(s[0], dividers_[0]) - Divide(s[1], dividers_[1]) + 255u) >> 1;
      } else {
        // E.g. means 100, 50 and 100 give (100 + 100 - 50 + 255) / 3 = 135.
        v = (Divide(s[0], dividers_[0]) + Divide(s[2], dividers_[2]) -
             Divide(s[1], dividers_[1]) + 255u) /
            3u;
      }
    }
    const uint32_t n = static_cast<uint32_t>(bins_.size());
    // Level at most 255 keeps the index below n: 16 bins and level 202 give 3232 >> 8 = 12.
    return bins_[(ClampLevel(v) * n) >> 8];
  }
}

template <int N, HaarKind K>
void HaarClassifier<N, K>::ScoreLanes(int x, int y, float out[4]) const {
#ifdef OBJED_HAAR_SSE2
  __m128i s[N];
  for (int k = 0; k < N; ++k) {
    const vl::rect2<int>& r = rects_[k];
    const int64_t u0 = int64_t(x) + r.x, u1 = u0 + r.width;
    const int64_t v0 = int64_t(y) + r.y, v1 = v0 + r.height;
    // Lane i is the four-corner integral sum of the rectangle in the window at (x + i, y).
    s[k] = _mm_add_epi32(_mm_sub_epi32(_mm_sub_epi32(LoadLanes(image_, u0, v0),
                                                     LoadLanes(image_, u0, v1)),
                                       LoadLanes(image_, u1, v0)),
                         LoadLanes(image_, u1, v1));
  }
  const __m128i t = _mm_set1_epi32(threshold_);
  if constexpr (kStump) {
    __m128i pass;
    if constexpr (N == 1) {
      // The same wrapped product t * area as the scalar test, compared unsigned.
      pass = GreaterU32(s[0], _mm_set1_epi32(static_cast<int32_t>(
                                  static_cast<uint32_t>(threshold_) * areas_[0])));
    } else {
      if (normalize_) {
        __m128i positive = s[0];
        __m128i total = _mm_add_epi32(_mm_set1_epi32(1), _mm_add_epi32(s[0], s[1]));
        if constexpr (N == 3) {
          positive = _mm_add_epi32(positive, s[2]);
          total = _mm_add_epi32(total, s[2]);
        }
        // 255 p = (p << 8) - p
        const __m128i lhs = _mm_sub_epi32(_mm_slli_epi32(positive, 8), positive);
        pass = GreaterU32(lhs, MulLo32(t, total));
      } else {
        __m128i d =
            _mm_sub_epi32(DivideLanes(s[0], dividers_[0]), DivideLanes(s[1], dividers_[1]));
        if constexpr (N == 3) d = _mm_add_epi32(d, DivideLanes(s[2], dividers_[2]));
        const int64_t bound = int64_t(N) * threshold_ - 255;
        // Below INT32_MIN every difference passes, at INT32_MAX or above none does, as
        // SignedBound's 64-bit compare decides.
        if (bound < INT32_MIN)
          pass = _mm_set1_epi32(-1);
        else if (bound >= INT32_MAX)
          pass = _mm_setzero_si128();
        else
          pass = _mm_cmpgt_epi32(d, _mm_set1_epi32(static_cast<int32_t>(bound)));
      }
    }
    const __m128 m = _mm_castsi128_ps(pass);
    // An all-ones lane selects value0 and a zero lane value1, with no branch.
    _mm_storeu_ps(out, _mm_or_ps(_mm_and_ps(m, _mm_set1_ps(value0_)),
                                 _mm_andnot_ps(m, _mm_set1_ps(value1_))));
    return;
  } else {
    __m128i v;
    const __m128i k255 = _mm_set1_epi32(255);
    if constexpr (N == 1) {
      v = DivideLanes(s[0], dividers_[0]);
    } else {
      if (normalize_) {
        __m128i positive = s[0];
        __m128i total = _mm_add_epi32(_mm_set1_epi32(1), _mm_add_epi32(s[0], s[1]));
        if constexpr (N == 3) {
          positive = _mm_add_epi32(positive, s[2]);
          total = _mm_add_epi32(total, s[2]);
        }
        const __m128i numer = _mm_sub_epi32(_mm_slli_epi32(positive, 8), positive);
        // 255 p wraps as the scalar product does, and both conversions round to nearest as the
        // scalar casts do before the single-precision division.
        v = RatioToLevelLanes(_mm_div_ps(U32ToFloat(numer), U32ToFloat(total)));
      } else if constexpr (N == 2) {
        v = _mm_srli_epi32(_mm_add_epi32(_mm_sub_epi32(DivideLanes(s[0], dividers_[0]),
                                                       DivideLanes(s[1], dividers_[1])),
                                         k255),
                           1);
      } else {
        // The scalar / 3u as a libdivide divider, generated once.
        static const HaarDivider kThree = MakeDivider(3);
        const __m128i sum = _mm_add_epi32(
            _mm_sub_epi32(_mm_add_epi32(DivideLanes(s[0], dividers_[0]),
                                        DivideLanes(s[2], dividers_[2])),
                          DivideLanes(s[1], dividers_[1])),
            k255);
        v = DivideLanes(sum, kThree);
      }
    }
    const uint32_t n = static_cast<uint32_t>(bins_.size());
    // Same index as the scalar form; SSE2 has no gather, so the bins are read one lane at a time.
    const __m128i index =
        _mm_srli_epi32(MulLo32(ClampLevelLanes(v), _mm_set1_epi32(static_cast<int32_t>(n))), 8);
    alignas(16) uint32_t idx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), index);
    for (int i = 0; i < 4; ++i) out[i] = bins_[idx[i]];
  }
#else
  // Without SSE2 the four windows are scored one by one.
  for (int i = 0; i < 4; ++i) out[i] = Score(x + i, y);
#endif
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::Evaluate(float* score, int x, int y) {
  if (!Readable()) return false;
  *score = Score(x, y);
  return true;
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::EvaluateBatch(Candidate* begin, Candidate* end, int mode) {
  if (!Readable()) return false;
  // Each score is folded into the candidate's running score by mode.
  for (Candidate* c = begin; c != end; ++c) FoldScore(&c->score, Score(c->x, c->y), mode);
  return true;
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::EvaluateBatchFast(Candidate* begin, Candidate* end, int mode) {
  // Only the normalised two-rectangle piecewise form has a shortcut; the rest take the batch path.
  if constexpr (N != 2 || kStump) {
    return EvaluateBatch(begin, end, mode);
  } else {
    if (!normalize_) return EvaluateBatch(begin, end, mode);
    if (!Readable()) return false;
    // The bin straight from the sums, in integers: n S0 / (S0 + S1 + 1),
    // held below n (a total that wraps to 0 reads the last bin).
    const uint32_t n = static_cast<uint32_t>(bins_.size());
    for (Candidate* c = begin; c != end; ++c) {
      uint32_t s[2];
      for (int k = 0; k < 2; ++k) {
        const vl::rect2<int>& r = rects_[k];
        s[k] = RectSum(image_, int64_t(c->x) + r.x, int64_t(c->y) + r.y, r.width, r.height);
      }
      const uint32_t total = s[0] + s[1] + 1u;
      // E.g. 16 bins, sums 100 and 100: 1600 / 201 = 7.
      uint32_t index = total == 0 ? n - 1 : n * s[0] / total;
      if (index >= n) index = n - 1;
      FoldScore(&c->score, bins_[index], mode);
    }
    return true;
  }
}

template <int N, HaarKind K>
bool HaarClassifier<N, K>::EvaluateBlocks(CandidateBlock* begin, CandidateBlock*& end,
                                          Candidate* begin2, Candidate*& end2, int mode) {
  // Blocks hold four adjacent windows scored by ScoreLanes; the single candidates then go through
  // EvaluateBatch.
  if (!Readable()) return false;
  for (CandidateBlock* b = begin; b != end; ++b) {
    float lanes[4];
    ScoreLanes(b->x, b->y, lanes);
    for (int i = 0; i < 4; ++i) FoldScore(&b->score[i], lanes[i], mode);
  }
  return EvaluateBatch(begin2, end2, mode);
}

template <int N, HaarKind K>
Json::Value HaarClassifier<N, K>::ToJson() const {
  Json::Value node(Json::objectValue);
  // The keys FromJson reads, so a written node loads back.
  node["type"] = GetType();
  node["width"] = width_;
  node["height"] = height_;
  node["preproc"] = preproc_;
  for (int k = 0; k < N; ++k)
    node[N == 1 ? kRectKeys1[0] : kRectKeys[k]] = WriteRectToJson(rects_[k]);
  if (kStump) {
    Json::Value values(Json::arrayValue);
    // Floats are widened to double for JSON.
    values.append(static_cast<double>(value0_));
    values.append(static_cast<double>(value1_));
    node["values"] = std::move(values);
    node["threshold"] = threshold_;
  } else {
    Json::Value bins(Json::arrayValue);
    for (float b : bins_) bins.append(static_cast<double>(b));
    node["bins"] = std::move(bins);
  }
  if (N > 1) node["normalize"] = normalize_;
  return node;
}

template <int N, HaarKind K>
pb::objed::Classifier HaarClassifier<N, K>::ToProtobuf() const {
  pb::objed::Classifier message;
  message.set_type(GetType());
  message.set_width(width_);
  message.set_height(height_);
  // Stumps write their two values, piecewise classifiers their bins, into the same repeated field
  // that FromProtobuf reads.
  if (kStump) {
    message.add_values(value0_);
    message.add_values(value1_);
    message.set_threshold(threshold_);
  } else {
    for (float b : bins_) message.add_values(b);
  }
  if (N > 1) message.set_normalize(normalize_);
  // One preproc entry, the one FromProtobuf takes.
  message.add_preproc(preproc_);
  for (int k = 0; k < N; ++k) *message.add_rects() = RectToProtobuf(rects_[k]);
  return message;
}

template <int N, HaarKind K>
Classifier* HaarClassifier<N, K>::Clone() const {
  // The copy starts with the constructor's areas and dividers and needs Prepare before it scores.
  auto copy = new HaarClassifier(width_, height_);
  copy->preproc_ = preproc_;
  for (int k = 0; k < N; ++k) copy->rects_[k] = rects_[k];
  copy->value0_ = value0_;
  copy->value1_ = value1_;
  copy->threshold_ = threshold_;
  copy->normalize_ = normalize_;
  copy->bins_ = bins_;
  return copy;
}

// The six forms are instantiated here, since the member definitions live only in this file.
template class HaarClassifier<1, HaarKind::kStump>;
template class HaarClassifier<2, HaarKind::kStump>;
template class HaarClassifier<3, HaarKind::kStump>;
template class HaarClassifier<1, HaarKind::kPiecewise>;
template class HaarClassifier<2, HaarKind::kPiecewise>;
template class HaarClassifier<3, HaarKind::kPiecewise>;

}  // namespace objed
